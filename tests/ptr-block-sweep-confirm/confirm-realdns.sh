# ptr-block-sweep-confirm with the real dig against a dnsmasq of our own on
# 127.0.0.1 in a private network namespace, serving a reverse zone and the
# forward zones its names stand in: a block swept in records mode, then
# each PTR name's A records asked, in one dig for the block.
. "$(dirname "$0")/../common/lib.sh"
: "${PBSC:?PBSC must name the built ptr-block-sweep-confirm}"
PBSC=$(cd "$(dirname "$PBSC")" && pwd)/$(basename "$PBSC")

[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
systemdig >/dev/null || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"
finddnsmasq >/dev/null || skip "dnsmasq is missing (Debian package dnsmasq-base)"

records=$(cd "$(dirname "$0")/../../src/records" && pwd)

# shellcheck disable=SC2317 # run by the EXIT trap
stopserver() {
	dnsstop
	return 0
}
trap 'stopserver; rm -rf "$ROOT"' EXIT

newcase "a block's names, each with its own fate"
cd "$T" || exit 1
cat >dns.conf <<'CONF'
# the forward zone is this server's own: a name it does not hold does not exist
local=/zone.example/
# 192.0.2.1: its name leads back
ptr-record=1.2.0.192.in-addr.arpa,ok.zone.example
address=/ok.zone.example/192.0.2.1
# 192.0.2.2: its name has an address, another one
ptr-record=2.2.0.192.in-addr.arpa,elsewhere.zone.example
address=/elsewhere.zone.example/192.0.2.99
# 192.0.2.3: its name does not exist
ptr-record=3.2.0.192.in-addr.arpa,gone.zone.example
# 192.0.2.4: its name is a CNAME of one that leads back
ptr-record=4.2.0.192.in-addr.arpa,Alias.Zone.Example
host-record=target.zone.example,192.0.2.4
cname=alias.zone.example,target.zone.example
# 192.0.2.5: a host with two names, one of them leads back
ptr-record=5.2.0.192.in-addr.arpa,www.zone.example
ptr-record=5.2.0.192.in-addr.arpa,mail.zone.example
address=/www.zone.example/192.0.2.5
address=/mail.zone.example/192.0.2.50
# 192.0.2.6: its name has an IPv6 address alone
ptr-record=6.2.0.192.in-addr.arpa,v6.zone.example
host-record=v6.zone.example,2001:db8::6
# 192.0.2.7: the server refuses to look its name up
ptr-record=7.2.0.192.in-addr.arpa,host.refused.example
server=/refused.example/#
# 192.0.2.8: a name that another address has too, asked once
ptr-record=8.2.0.192.in-addr.arpa,ok.zone.example
# 192.0.2.9: a CNAME of the IPv6 name
ptr-record=9.2.0.192.in-addr.arpa,dangling.zone.example
cname=dangling.zone.example,v6.zone.example
# 192.0.2.10: names that dig would read as its keyword ixfr=, a comment or an option, each asked as a name
ptr-record=10.2.0.192.in-addr.arpa,ixfr=5.zone.example
address=/ixfr=5.zone.example/192.0.2.10
ptr-record=10.2.0.192.in-addr.arpa,%x.zone.example
host-record=%x.zone.example,192.0.2.10
ptr-record=10.2.0.192.in-addr.arpa,-x.zone.example
# 198.51.100.1: a name of the first block again, and one of its own
ptr-record=1.100.51.198.in-addr.arpa,ok.zone.example
ptr-record=2.100.51.198.in-addr.arpa,b2.zone.example
address=/b2.zone.example/198.51.100.2
CONF
dnsstart "$T/dns.conf" "$T" || { fail "dnsmasq would not start: $(cat "$T/dnsmasq.err")"; finish; }
echo "$dnspid" >"$T/dnspid"
# a loaded machine must not turn a slow answer into a failed lookup; a
# layer in front of the server's dig counts its runs
mkdir server counted
digwrapper "$T/server" +time=30 +tries=2
cat >counted/dig <<'DIG'
#!/bin/sh
echo run >>"$T/digs"
exec "$T/server/dig" "$@"
DIG
chmod +x counted/dig
printf '%s\n' 192.0.2.0/24 198.51.100.0/24 >list
mkdir sweep
(cd sweep && PATH="$records:$T/server:$PATH" "$PBS" ../list >"$T/out" 2>"$T/err")
rc=$?
expect_status 0
expect_out "$(ready 192.0.2 1)$(ready 198.51.100 2)"
[ "$(grep -c PTR sweep/192.000.002.0-24-inaddr.txt)" = 13 ] || fail "the sweep: $(cat sweep/192.000.002.0-24-inaddr.txt)"
: >"$T/dnsmasq.log"
PATH="$T/counted:$PATH" "$PBSC" sweep >"$T/out" 2>"$T/err"
rc=$?
cat "$T/out"
expect_status 1
expect_out '192.0.2.1\tok.zone.example.\tconfirmed
192.0.2.2\telsewhere.zone.example.\tmismatch
192.0.2.3\tgone.zone.example.\tno-address
192.0.2.4\talias.zone.example.\tconfirmed
192.0.2.5\tmail.zone.example.\tmismatch
192.0.2.5\twww.zone.example.\tconfirmed
192.0.2.6\tv6.zone.example.\tno-address
192.0.2.7\thost.refused.example.\tfailed
192.0.2.8\tok.zone.example.\tmismatch
192.0.2.9\tdangling.zone.example.\tno-address
192.0.2.10\t%%x.zone.example.\tconfirmed
192.0.2.10\t-x.zone.example.\tno-address
192.0.2.10\tixfr=5.zone.example.\tconfirmed
198.51.100.1\tok.zone.example.\tmismatch
198.51.100.2\tb2.zone.example.\tconfirmed
'
expect_quiet
# one dig a block, each name asked (a retry of a late answer aside)
[ "$(wc -l <"$T/digs")" = 2 ] || fail "dig ran $(wc -l <"$T/digs") times, not once a block"
sed -n 's/.*query\[A\] \([^ ]*\) from .*/\1/p' "$T/dnsmasq.log" | sort -u >"$T/asked"
[ "$(cat "$T/asked")" = "$(printf '%s.zone.example\n' alias b2 dangling elsewhere gone mail ok v6 www %x -x ixfr=5 | sed '5a host.refused.example' | sort)" ] ||
	fail "the names asked: $(tr '\n' ' ' <"$T/asked")"

newcase "the server gone: every lookup failed, none of them counted otherwise"
cd "$T" || exit 1
cp -r "$ROOT/case1/sweep" sweep
dnspid=$(cat "$ROOT/case1/dnspid")
dnsstop
# a server that does not answer at all: a second is enough to say so
mkdir server
digwrapper server +time=1 +tries=1
PATH="$T/server:$PATH" "$PBSC" sweep/198.051.100.0-24-inaddr.txt >"$T/out" 2>"$T/err"
rc=$?
expect_status 1
expect_out '198.51.100.1\tok.zone.example.\tfailed\n198.51.100.2\tb2.zone.example.\tfailed\n'
expect_quiet

finish
