# Two sweeps of a changed zone, compared, with the real dig against
# dnsmasq servers of our own on 127.0.0.1 in a private network namespace:
# three /24s holding 38 PTR records; then one name removed and one added,
# two names swapped, one renamed, one moved to the next address.  In
# records mode every change shows once, at its address; in bare-name mode
# what the block's names alone can tell.
. "$(dirname "$0")/../common/lib.sh"
: "${PBSD:?PBSD must name the built ptr-block-sweep-diff}"
PBSD=$(cd "$(dirname "$PBSD")" && pwd)/$(basename "$PBSD")

[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
systemdig >/dev/null || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"
finddnsmasq >/dev/null || skip "dnsmasq is missing (Debian package dnsmasq-base)"

records=$(cd "$(dirname "$0")/../../src/records" && pwd)
blocks='192.0.2 198.51.100 203.0.113'

# zone NEW: the zone's dnsmasq configuration, before the changes, or after
# them when NEW is 1
zone() {
	local h
	{
		for h in $(seq 1 16); do echo "ptr-record=$h.2.0.192.in-addr.arpa,a$h.zone.example"; done
		[ "$1" = 1 ] || echo "ptr-record=30.2.0.192.in-addr.arpa,gone30.zone.example"
		if [ "$1" = 1 ]; then
			echo "ptr-record=50.2.0.192.in-addr.arpa,beta.zone.example"
			echo "ptr-record=60.2.0.192.in-addr.arpa,alpha.zone.example"
		else
			echo "ptr-record=50.2.0.192.in-addr.arpa,alpha.zone.example"
			echo "ptr-record=60.2.0.192.in-addr.arpa,beta.zone.example"
		fi
		echo "ptr-record=53.2.0.192.in-addr.arpa,ns1.zone.example"
		echo "ptr-record=53.2.0.192.in-addr.arpa,dns.zone.example"
		for h in $(seq 1 10); do echo "ptr-record=$h.100.51.198.in-addr.arpa,b$h.zone.example"; done
		echo "ptr-record=$((20 + $1)).100.51.198.in-addr.arpa,mover.zone.example"
		# RFC 2317: 198.51.100.64/26 is delegated, its names stand under 64-127
		echo "cname=65.100.51.198.in-addr.arpa,65.64-127.100.51.198.in-addr.arpa"
		echo "ptr-record=65.64-127.100.51.198.in-addr.arpa,deleg65.zone.example"
		[ "$1" = 1 ] && echo "ptr-record=77.100.51.198.in-addr.arpa,new77.zone.example"
		for h in 1 2 3 4; do echo "ptr-record=$h.113.0.203.in-addr.arpa,c$h.zone.example"; done
		if [ "$1" = 1 ]; then
			echo "ptr-record=5.113.0.203.in-addr.arpa,printer2.zone.example"
		else
			echo "ptr-record=5.113.0.203.in-addr.arpa,printer.zone.example"
		fi
	}
}

# serve NAME NEW: a server of the zone, with a dig wrapper for it in $T/NAME
serve() {
	mkdir -p "$T/$1"
	zone "$2" >"$T/$1/dns.conf"
	dnsstart "$T/$1/dns.conf" "$T/$1" || { fail "dnsmasq would not start: $(cat "$T/$1/dnsmasq.err")"; finish; }
	echo "$dnspid" >"$T/$1/pid"
	# a loaded machine must not turn a slow answer into a failed block
	digwrapper "$T/$1" +time=30 +tries=2
}

# sweep DIR PATH: the three blocks swept at once into DIR, one run of the
# tool per block (on the list list.BLOCK), with PATH; each run's output and
# status in DIR.out.BLOCK
sweep() {
	local b
	mkdir -p "$1"
	for b in $blocks; do
		(cd "$1" && PATH=$2 "$PBS" "../list.$b" >"../$(basename "$1").out.$b" 2>&1
		echo "$?" >>"../$(basename "$1").out.$b") &
		sweeps+=("$!")
	done
}

# sweepsdone: the sweeps started so far have ended
sweepsdone() {
	wait "${sweeps[@]}"
	sweeps=()
}
sweeps=()

# expect_runsended DIR: each run said its one line and ended with status 0
expect_runsended() {
	local b
	for b in $blocks; do
		[ "$(cat "$T/$1.out.$b")" = "$(printf '%b' "$(ready "$b" 1)")
0" ] || fail "$1, $b: $(cat "$T/$1.out.$b")"
	done
}

# the servers end with the test, however it ends: those still running as
# this test's children alone, since the number of a server stopped before
# may be another process's by now, one of another test's or the machine's
# shellcheck disable=SC2317 # run by the EXIT trap
stopservers() {
	local f pid
	for f in "$ROOT"/case*/*/pid; do
		[ -f "$f" ] || continue
		pid=$(cat "$f")
		[ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f2)" = $$ ] && kill "$pid" 2>/dev/null
	done
	return 0
}
trap 'stopservers; rm -rf "$ROOT"' EXIT

newcase "the scenario, in records mode and in bare names"
cd "$T" || exit 1
for b in $blocks; do printf '%s.0/24\n' "$b" >"list.$b"; done
serve before 0
serve after 1
[ "$(grep -c '^ptr-record=' "$T/before/dns.conf")" = 38 ] || fail "the zone holds $(grep -c '^ptr-record=' "$T/before/dns.conf") PTR records, not 38"
# two sweeps of each kind before the change, one of each after it
sweep records1 "$records:$T/before:$PATH"
sweep records2 "$records:$T/before:$PATH"
sweep names1 "$T/before:$PATH"
sweep names2 "$T/before:$PATH"
sweepsdone
sweep records3 "$records:$T/after:$PATH"
sweep names3 "$T/after:$PATH"
sweepsdone
for d in records1 records2 records3 names1 names2 names3; do expect_runsended "$d"; done

# the records name their addresses, the CNAME of the delegated one too
grep -qxF "$(printf '1.2.0.192.in-addr.arpa.\tPTR\ta1.zone.example.')" records1/192.000.002.0-24-inaddr.txt ||
	fail "records1/192.000.002.0-24-inaddr.txt: $(head -3 records1/192.000.002.0-24-inaddr.txt)"
# (dig aligns the fields with tabs, or with a blank after a long owner)
grep -Eqx '65\.100\.51\.198\.in-addr\.arpa\.[[:blank:]]+CNAME[[:blank:]]+65\.64-127\.100\.51\.198\.in-addr\.arpa\.' records1/198.051.100.0-24-inaddr.txt ||
	fail "records1/198.051.100.0-24-inaddr.txt has no CNAME line: $(cat records1/198.051.100.0-24-inaddr.txt)"
ptrs=$(cat records1/*-inaddr.txt | grep -Ec '^[^[:blank:]]+[[:blank:]]+PTR[[:blank:]]+[^[:blank:]]+$')
[ "$ptrs" = 38 ] || fail "records1 holds $ptrs PTR records, not 38"
# dig's ";;" warnings about an answer it then got (a time-out before a
# retry, on a loaded machine) are neither names nor lines of the zone
[ "$(cat names1/*-inaddr.txt | grep -vc '^;;')" = 39 ] ||
	fail "names1 holds $(cat names1/*-inaddr.txt | grep -vc '^;;') lines besides dig's own, not 38 names and a CNAME target: $(grep -h '^;;' names1/*-inaddr.txt | head -3)"

# the same zone twice: nothing to say, whatever order the server gave
"$PBSD" records1 records2 >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_out ''
expect_quiet
"$PBSD" names1 names2 >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_out ''
expect_quiet

echo "== records"
# the changes in the first two blocks, found again when the third fails
before3='192.0.2.30\t-\tgone30.zone.example.
192.0.2.50\t-\talpha.zone.example.
192.0.2.50\t+\tbeta.zone.example.
192.0.2.60\t-\tbeta.zone.example.
192.0.2.60\t+\talpha.zone.example.
198.51.100.20\t-\tmover.zone.example.
198.51.100.21\t+\tmover.zone.example.
198.51.100.77\t+\tnew77.zone.example.
'
"$PBSD" records1 records3 >"$T/out" 2>"$T/err"
rc=$?
cat "$T/out"
expect_status 1
expect_out "$before3"'203.0.113.5\t-\tprinter.zone.example.
203.0.113.5\t+\tprinter2.zone.example.
'
expect_quiet

# bare names: the swap and the move within a block do not show
echo "== bare names"
"$PBSD" names1 names3 >"$T/out" 2>"$T/err"
rc=$?
cat "$T/out"
expect_status 1
expect_out '192.0.2.0/24\t-\tgone30.zone.example.
198.51.100.0/24\t+\tnew77.zone.example.
203.0.113.0/24\t-\tprinter.zone.example.
203.0.113.0/24\t+\tprinter2.zone.example.
'
expect_quiet

# a sweep during an outage: dig's ";;" lines make the block failed, and
# its names do not show as gone
dnspid=$(cat "$T/after/pid")
dnsstop
cp -r records3 records4
(cd records4 && PATH="$records:$T/after:$PATH" "$PBS" ../list.203.0.113 >"$T/out" 2>"$T/err")
rc=$?
expect_status 2
expect_out "$(ready 203.0.113 1)Lookups for 203.0.113.0/24 stopped at 203.0.113.0: exit status 9.\n"
grep -q '^;;' records4/203.000.113.0-24-inaddr.txt || fail "records4/203.000.113.0-24-inaddr.txt: $(cat records4/203.000.113.0-24-inaddr.txt)"
echo "== records, the last block failed in the new sweep"
"$PBSD" records1 records4 >"$T/out" 2>"$T/err"
rc=$?
cat "$T/out"
expect_status 1
expect_out "$before3"'203.0.113.0/24\tfailed in new
'
expect_quiet

# A broken zone: its server answers SERVFAIL (here dnsmasq passes on what
# an upstream of ours gives, one that answers every query so) or REFUSED
# (dnsmasq told the zone is another server's, and given none).  In records
# mode each is a failed lookup, and the block stops; with bare names dig
# prints nothing and exits 0, and the block reads as one without names.
mkdir "$T/servfail" "$T/broken"
perl -MIO::Socket::INET -e '
	my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Proto => "udp") or die "socket: $!";
	open my $port, ">", "$ARGV[0].part" or die; print $port $s->sockport, "\n"; close $port;
	rename "$ARGV[0].part", $ARGV[0] or die;
	while (defined $s->recv(my $q, 4096)) {
		next if length $q < 12;
		# the query back: QR, its RD, RA, SERVFAIL
		substr($q, 2, 2) = pack("CC", 0x80 | (ord(substr($q, 2, 1)) & 1), 0x82);
		$s->send($q);
	}' "$T/servfail/port" &
echo "$!" >"$T/servfail/pid"
for _ in $(seq 600); do
	[ -s "$T/servfail/port" ] && break
	sleep 0.1
done
{
	printf 'server=/2.0.192.in-addr.arpa/127.0.0.1#%s\nserver=/113.0.203.in-addr.arpa/#\n' "$(cat "$T/servfail/port")"
	# and one address with more names than a UDP answer holds
	for h in $(seq 1 2000); do echo "ptr-record=250.100.51.198.in-addr.arpa,many$h.zone.example"; done
} >"$T/broken/dns.conf"
dnsstart "$T/broken/dns.conf" "$T/broken" || { fail "dnsmasq would not start: $(cat "$T/broken/dnsmasq.err")"; finish; }
echo "$dnspid" >"$T/broken/pid"
digwrapper "$T/broken" +time=30 +tries=2
cp -r records3 records5
cp -r names3 names5
for b in 192.0.2 203.0.113; do
	case $b in 192.0.2) status=SERVFAIL ;; *) status=REFUSED ;; esac
	file=$(printf '%03d.%03d.%03d.0-24-inaddr.txt' ${b//./ })
	(cd records5 && PATH="$records:$T/broken:$PATH" "$PBS" "../list.$b" >"$T/out" 2>"$T/err")
	rc=$?
	expect_status 2
	expect_out "$(ready "$b" 1)Lookups for $b.0/24 stopped at $b.0: exit status 11.\n"
	expect_quiet
	[ "$(cat "records5/$file")" = ";; lookup failed: status $status" ] || fail "records5/$file: $(cat "records5/$file")"
	(cd names5 && PATH="$T/broken:$PATH" "$PBS" "../list.$b" >"$T/out" 2>"$T/err")
	rc=$?
	expect_status 0
	expect_out "$(ready "$b" 1)"
	expect_quiet
	[ -s "names5/$file" ] && fail "names5/$file: $(cat "names5/$file")"
done
# an answer that came over TCP after a truncated one has its records, and
# nothing that would mark it failed
PATH="$records:$T/broken:$PATH" dig +short -x 198.51.100.250 >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_quiet
big=$(grep -Ec '^250\.100\.51\.198\.in-addr\.arpa\.[[:blank:]]+PTR[[:blank:]]+many[0-9]+\.zone\.example\.$' "$T/out")
if [ "$big" -lt 1000 ] || [ "$big" != "$(wc -l <"$T/out")" ]; then
	fail "the large answer: $big PTR records, $(grep -v PTR "$T/out" | head -3)"
fi
echo "== records, two blocks' zones broken in the new sweep"
"$PBSD" records1 records5 >"$T/out" 2>"$T/err"
rc=$?
cat "$T/out"
expect_status 1
expect_out '192.0.2.0/24\tfailed in new
198.51.100.20\t-\tmover.zone.example.
198.51.100.21\t+\tmover.zone.example.
198.51.100.77\t+\tnew77.zone.example.
203.0.113.0/24\tfailed in new
'
expect_quiet

dnspid=$(cat "$T/before/pid")
dnsstop

finish
