# ptr-block-sweep-ip6 against a server that breaks RFC 8020: it answers
# NXDOMAIN for every name without records of its own, empty non-terminals
# too.  A small UDP server of the tests' own (common/nxserver.pl) on
# 127.0.0.1, in a private network namespace, with the real dig: the walk
# ends and invents nothing, and where it can tell (at the prefix's own
# node) it says so.
. "$(dirname "$0")/../common/lib.sh"
: "${PBS6:?PBS6 must name the built ptr-block-sweep-ip6}"
PBS6=$(cd "$(dirname "$PBS6")" && pwd)/$(basename "$PBS6")

[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
systemdig >/dev/null || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"

# the server is loopback-dns.sh's dnspid, which dnsstop ends; then lib.sh's cleanup
dnspid=
trap 'dnsstop; cleanup' EXIT


# rev ADDRESS: the ip6.arpa name of an address written in full
rev() {
	local n=${1//:/} name='' i
	for ((i = 0; i < ${#n}; i++)); do name=${n:i:1}.$name; done
	printf '%sip6.arpa.' "$name"
}

newcase "a server that answers NXDOMAIN for empty non-terminals"
mkdir "$T/server"
for a in 2001:0db8:0010:0000:0000:0000:0000:0001 2001:0db8:0010:0000:0000:0000:0000:0002 2001:0db8:0010:0001:0000:0000:0000:0001; do
	printf '%s host-%s.example.\n' "$(rev "$a")" "${a##*:}"
done >"$T/table"
printf '%s other.example.\n' "$(rev 2001:0db8:0010:0000:0000:0000:0000:0001)" >>"$T/table"
perl "$common/nxserver.pl" "$T/table" "$T" 2>"$T/server.err" &
dnspid=$!
for _ in $(seq 600); do
	[ -s "$T/port" ] && break
	kill -0 "$dnspid" 2>/dev/null || break
	sleep 0.05
done
[ -s "$T/port" ] || { fail "the server would not start: $(cat "$T/server.err")"; finish; }
dnsport=$(cat "$T/port")
digwrapper "$T/server" +time=30 +tries=2
: >"$T/asked"
run6() {
	PATH="$T/server:$PATH" "$PBS6" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}
# high up, the server hides every name, and nothing tells that it does
list 2001:db8:10::/48
run6 list
expect_status 0
expect_out 'Ready to walk 2001:db8:10::/48  linecount=1\n'
expect_quiet
[ -s 2001.0db8.0010--48-ip6arpa.txt ] && fail "names invented: $(head -3 2001.0db8.0010--48-ip6arpa.txt)"
[ "$(wc -l <"$T/asked")" = 17 ] || fail "asked $(wc -l <"$T/asked") names, not the prefix's and its 16 children"

newcase "a server breaking RFC 8020 just above the names"
cp -r "$ROOT/case1/server" "$T"
: >"$ROOT/case1/asked"
list 2001:db8:10::/124 2001:db8:10:1::/124 2001:db8:10:2::/120
run6 list
expect_status 2
expect_out 'Ready to walk 2001:db8:10::/124  linecount=1
Ready to walk 2001:db8:10:1::/124  linecount=2
Ready to walk 2001:db8:10:2::/120  linecount=3
'
expect_quiet
# the /124's node: the address's name but its first nibble
z=$(rev 2001:0db8:0010:0000:0000:0000:0000:0001)
cat >"$T/want" <<WANT
;; NXDOMAIN, yet names below: ${z#1.}
2001:0db8:0010:0000:0000:0000:0000:0001	host-0001.example.
2001:0db8:0010:0000:0000:0000:0000:0001	other.example.
2001:0db8:0010:0000:0000:0000:0000:0002	host-0002.example.
WANT
cmp -s "$T/want" 2001.0db8.0010.0000.0000.0000.0000.000--124-ip6arpa.txt ||
	{ fail "the first /124:"; diff "$T/want" 2001.0db8.0010.0000.0000.0000.0000.000--124-ip6arpa.txt; }
z=$(rev 2001:0db8:0010:0001:0000:0000:0000:0001)
printf ';; NXDOMAIN, yet names below: %s\n2001:0db8:0010:0001:0000:0000:0000:0001\thost-0001.example.\n' "${z#1.}" >"$T/want"
cmp -s "$T/want" 2001.0db8.0010.0001.0000.0000.0000.000--124-ip6arpa.txt ||
	{ fail "the second /124:"; diff "$T/want" 2001.0db8.0010.0001.0000.0000.0000.000--124-ip6arpa.txt; }
[ -s 2001.0db8.0010.0002.0000.0000.0000.00--120-ip6arpa.txt ] && fail "names invented: $(head -3 2001.0db8.0010.0002.0000.0000.0000.00--120-ip6arpa.txt)"
# each prefix's own node and its 16 children, and nothing more
[ "$(wc -l <"$ROOT/case1/asked")" = 51 ] || fail "asked $(wc -l <"$ROOT/case1/asked") names, not 3 times 17"

finish
