# shellcheck shell=bash
# ptr-block-sweep-parallel --server ADDRESS[#PORT]: the address refused
# before anything is asked unless it names one server; with the stand-in
# dig, every lookup run with @ADDRESS -p PORT first, in records mode too;
# and with the real dig against two DNS servers of the case's own in a
# private network namespace, every lookup asked of the one named, none of
# the other.
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

# A bad address is a usage error: one line that says what it must be, the
# usage, status 1, nothing asked and no run made.  Each row: the argument
# of --server, and what the address must be.
while IFS='|' read -r given must; do
	pcase "--server '$given' refused"
	list 10.1.2.0/24
	runpar --server "$given" list
	expect_status 1
	expect_out ""
	expect_errlines "ptr-block-sweep-parallel: --server must be $must: '$given'" "$usage"
	expect_lookups
	expect_files list
done <<'ROWS'
|an IPv4 or IPv6 address
ns1.example|an IPv4 or IPv6 address
192.0.2.053|an IPv4 or IPv6 address
192.0.2|an IPv4 or IPv6 address
192.0.2.53 |an IPv4 or IPv6 address
192.0.2.53';touch planted;'|an IPv4 or IPv6 address
fe80::1%eth0|an IPv4 or IPv6 address
0.0.0.0|one server's address, not the unspecified or the broadcast address
255.255.255.255|one server's address, not the unspecified or the broadcast address
::|one server's address, not the unspecified or the broadcast address
::ffff:0.0.0.0|one server's address, not the unspecified or the broadcast address
::ffff:255.255.255.255|one server's address, not the unspecified or the broadcast address
192.0.2.53#0|a port from 1 to 65535
192.0.2.53#65536|a port from 1 to 65535
192.0.2.53#053|a port from 1 to 65535
192.0.2.53#|a port from 1 to 65535
192.0.2.53#53 |a port from 1 to 65535
ROWS

pcase "-s with no address"
list 10.1.2.0/24

runpar -s
expect_status 1
expect_errlines "ptr-block-sweep-parallel: -s needs a server's address" "$usage"
expect_lookups

# Every form of the option, with the stand-in dig: each of the block's 256
# lookups is run with @ADDRESS -p PORT before the tool's own arguments, in
# records mode through the records wrapper.  Each row: the options, and
# what every lookup begins with.
while IFS='|' read -r opts begins; do
	pcase "$opts: every lookup asks the server"
	list 10.1.2.0/24
	# shellcheck disable=SC2086 # one option a word
	runpar $opts list
	expect_status 0
	expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"
	expect_out "$(ready 10.1.2 1)"
	[ "$(grep -c "^$begins +short -x 10\\.1\\.2\\.[0-9]*\$" "$T/dig.log") $(wc -l <"$T/dig.log")" = "256 256" ] ||
		fail "the lookups: $(grep -v "^$begins +short" "$T/dig.log" | head -n 2)"
	expect_files 010.001.002.0-24-inaddr.txt list ptr-block-sweep-parallel.hosts
	expect_nothing_left
done <<'ROWS'
--server 192.0.2.53|@192\.0\.2\.53 -p 53
--server=192.0.2.53#5353|@192\.0\.2\.53 -p 5353
-s 2001:db8::53#65535|@2001:db8::53 -p 65535
-s192.0.2.53#1|@192\.0\.2\.53 -p 1
ROWS

pcase "--server in records mode: the records wrapper runs the server's dig"
list 10.1.2.0/24
runpar -r -s 192.0.2.53#5353 list
expect_status 0
expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"
[ "$(grep -c '^@192\.0\.2\.53 -p 5353 +short -x 10\.1\.2\.[0-9]* +noshort ' "$T/dig.log") $(wc -l <"$T/dig.log")" = "256 256" ] ||
	fail "the lookups: $(grep -v '^@192\.0\.2\.53 -p 5353 +short' "$T/dig.log" | head -n 2)"
expect_nothing_left

pcase "--server with no dig on PATH: the script's own note, status 3"
list 10.1.2.0/24
mkdir "$T/nodig"
for c in ptr-block-sweep parallel; do ln -s "$(PATH=$T/bin:$PATH command -v "$c")" "$T/nodig/$c"; done
TMPDIR=$T/tmp PATH=$T/nodig "$PBSP" -s 192.0.2.53 list >"$T/out" 2>"$T/err"
rc=$?
expect_status 3
expect_errlines "ptr-block-sweep-parallel: dig is not on PATH"
expect_lookups

# The real dig against servers of the case's own.
[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
realdig=$(systemdig) || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"
finddnsmasq >/dev/null || skip "dnsmasq is missing (Debian package dnsmasq-base)"

# Ours names three addresses of 192.0.2.0/24, the other one every address
# of it.  Each row: the options, and the result file's lines.
while IFS='|' read -r opts lines; do
	pcase "the real dig, ${opts:-bare}: every lookup asked of the server named"
	mkdir "$T/ours" "$T/other"
	printf 'ptr-record=%s.2.0.192.in-addr.arpa,ours%s.example\n' 1 1 53 53 254 254 >"$T/ours.conf"
	seq 0 255 | sed 's/.*/ptr-record=&.2.0.192.in-addr.arpa,other&.example/' >"$T/other.conf"
	dnsstart "$T/ours.conf" "$T/ours" || { fail "dnsmasq would not start: $(cat "$T/ours/dnsmasq.err")"; continue; }
	ourport=$dnsport ourpid=$dnspid
	dnsstart "$T/other.conf" "$T/other" || { fail "dnsmasq would not start: $(cat "$T/other/dnsmasq.err")"; dnspid=$ourpid dnsstop; continue; }
	otherpid=$dnspid
	# the real dig is the one on PATH, which alone would ask no one of ours
	ln -sf "$realdig" "$T/bin/dig"
	list 192.0.2.0/24
	# shellcheck disable=SC2086 # one option a word
	HOME=$T runpar $opts --server "127.0.0.1#$ourport" list
	dnspid=$ourpid dnsstop
	dnspid=$otherpid dnsstop
	expect_status 0
	expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 3 names found"
	expect_out "$(ready 192.0.2 1)"
	[ "$(grep -c 'ours.*\.example' 192.000.002.0-24-inaddr.txt) $(wc -l <192.000.002.0-24-inaddr.txt)" = "3 $lines" ] ||
		fail "192.000.002.0-24-inaddr.txt: $(head -n 5 192.000.002.0-24-inaddr.txt | tr '\n' '|')"
	[ "$(dnsasked PTR "$T/ours/dnsmasq.log")" = 256 ] || fail "our server was asked $(dnsasked PTR "$T/ours/dnsmasq.log") names, not 256"
	# (but for the question that tells it is up)
	! grep 'query\[' "$T/other/dnsmasq.log" | grep -v -q ' version\.bind from ' ||
		fail "the other server was asked: $(grep 'query\[' "$T/other/dnsmasq.log" | head -n 2)"
	expect_nothing_left
done <<'ROWS'
|3
-r|3
--batch|3
ROWS

finish
