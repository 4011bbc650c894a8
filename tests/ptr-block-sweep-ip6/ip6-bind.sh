# ptr-block-sweep-ip6 with the real dig against a BIND of the test's own
# on 127.0.0.1, in a private network namespace: two /48s with names (a
# host with two PTRs among them), a /56 delegated to a zone of the same
# server, a sub-zone whose file fails to load (SERVFAIL), one delegated to
# a server that is not there (a referral), an empty /48 and one that does
# not exist; then the server stopped in the middle of a walk.
. "$(dirname "$0")/../common/lib.sh"
: "${PBS6:?PBS6 must name the built ptr-block-sweep-ip6}"
PBS6=$(cd "$(dirname "$PBS6")" && pwd)/$(basename "$PBS6")

[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
systemdig >/dev/null || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"
named=$(PATH=$PATH:/usr/sbin:/sbin command -v named) || skip "named is missing (Debian package bind9)"

# the server is loopback-dns.sh's dnspid, which dnsstop ends; then lib.sh's cleanup
dnspid=
trap 'dnsstop; cleanup' EXIT

# rev, zone, records, the names and ip6zones: the zones served
. "$(dirname "$0")/../common/ip6zones.sh"

# namedstart DIR: named serving DIR/named.zones on a free port of 127.0.0.1,
# every query logged to DIR/query.log; sets dnsport and dnspid
namedstart() {
	local dir=$1 realdig
	realdig=$(systemdig)
	for _ in 1 2 3 4 5 6 7 8 9 10; do
		dnsport=$((20000 + RANDOM % 40000))
		cat >"$dir/named.conf" <<CONF
options {
	directory "$dir";
	listen-on port $dnsport { 127.0.0.1; };
	listen-on-v6 { none; };
	recursion no;
	dnssec-validation no;
	pid-file none;
	session-keyfile none;
	querylog yes;
};
controls { };
logging {
	channel queries { file "$dir/query.log"; print-time no; };
	category queries { queries; };
	channel rest { file "$dir/named.log"; severity info; };
	category default { rest; };
};
include "$dir/named.zones";
CONF
		"$named" -4 -f -c "$dir/named.conf" 2>>"$dir/named.err" &
		dnspid=$!
		for _ in $(seq 100); do
			kill -0 "$dnspid" 2>/dev/null || break
			HOME=$dir "$realdig" @127.0.0.1 -p "$dnsport" +time=1 +tries=1 +short version.bind chaos txt >/dev/null 2>&1 && return 0
			sleep 0.1
		done
		dnsstop
	done
	return 1
}

newcase "two /48s, a delegated /56, a SERVFAIL and a referral beside names, empty /48s"
mkdir "$T/ns" "$T/server"
ip6zones "$T/ns"
namedstart "$T/ns" || { fail "named would not start: $(cat "$T/ns/named.err" "$T/ns/named.log" 2>/dev/null | tail -5)"; finish; }
grep -q 'z55.*failed' "$T/ns/named.log" || fail "the broken zone loaded: $(grep z55 "$T/ns/named.log")"
# a loaded machine must not turn a slow answer into a failed lookup
digwrapper "$T/server" +time=30 +tries=2
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
echo run >>"$T/digs"
exec "$T/server/dig" "$@"
DIG
list 2001:db8:10::/48 2001:db8:20::/48 2001:db8:30::/48 2001:db8:40::/48 2001:db8:10:4200::/56
: >"$T/ns/query.log"
run6() {
	PATH="$T/bin:$PATH" "$PBS6" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}
run6 list
expect_status 2
expect_out 'Ready to walk 2001:db8:10::/48  linecount=1
Ready to walk 2001:db8:20::/48  linecount=2
Ready to walk 2001:db8:30::/48  linecount=3
Ready to walk 2001:db8:40::/48  linecount=4
Ready to walk 2001:db8:10:4200::/56  linecount=5
'
expect_quiet
expect_files list 2001.0db8.0010--48-ip6arpa.txt 2001.0db8.0020--48-ip6arpa.txt 2001.0db8.0030--48-ip6arpa.txt \
	2001.0db8.0040--48-ip6arpa.txt 2001.0db8.0010.42--56-ip6arpa.txt
# every PTR, both of the host with two, the /56's among them, and one
# line for each failed sub-zone, where its node stands among the addresses
cat >"$T/want" <<WANT
2001:0db8:0010:0000:0000:0000:0000:0001	a.example.
2001:0db8:0010:0000:0000:0000:0000:0001	b.example.
2001:0db8:0010:0000:0000:0000:0000:0002	c.example.
2001:0db8:0010:0001:0002:0003:0004:0005	d.example.
2001:0db8:0010:4201:0000:0000:0000:0001	in56-a.example.
2001:0db8:0010:42ff:0000:0000:0000:0009	in56-b.example.
2001:0db8:0010:5400:0000:0000:0000:0001	before-servfail.example.
;; lookup failed: 5.5.$z10 SERVFAIL
2001:0db8:0010:5600:0000:0000:0000:0001	after-servfail.example.
;; lookup failed: 6.6.$z10 referral
2001:0db8:0010:6700:0000:0000:0000:0001	after-referral.example.
2001:0db8:0010:abcd:0000:0000:0000:00ef	Mixed.Case.example.
2001:0db8:0010:ffff:ffff:ffff:ffff:ffff	last.example.
WANT
cmp -s "$T/want" 2001.0db8.0010--48-ip6arpa.txt || { fail "the first /48:"; diff "$T/want" 2001.0db8.0010--48-ip6arpa.txt; }
printf '%s\n' "$names20" >"$T/want"
cmp -s "$T/want" 2001.0db8.0020--48-ip6arpa.txt || { fail "the second /48:"; diff "$T/want" 2001.0db8.0020--48-ip6arpa.txt; }
printf '%s\n' "$names56" >"$T/want"
cmp -s "$T/want" 2001.0db8.0010.42--56-ip6arpa.txt || { fail "the /56:"; diff "$T/want" 2001.0db8.0010.42--56-ip6arpa.txt; }
[ -s 2001.0db8.0030--48-ip6arpa.txt ] && fail "the empty /48: $(head -3 2001.0db8.0030--48-ip6arpa.txt)"
[ -s 2001.0db8.0040--48-ip6arpa.txt ] && fail "the /48 that does not exist: $(head -3 2001.0db8.0040--48-ip6arpa.txt)"
# one dig a depth: 21 for a /48 (its node, then 12 to 31 nibbles), 19 for the /56, 2 for each empty /48
[ "$(wc -l <"$T/digs")" = $((21 + 21 + 2 + 2 + 19)) ] || fail "dig ran $(wc -l <"$T/digs") times"
plain=$(plainwalk)
asked=$(grep -c ' query: [^ ]* IN PTR' "$T/ns/query.log")
echo "queries: $asked, a plain nibble walk's $plain"
[ "$asked" -ge "$plain" ] || fail "$asked queries, fewer than a plain nibble walk's $plain: something was not asked"
[ "$asked" -le $((plain * 2)) ] || fail "$asked queries, more than twice a plain nibble walk's $plain"
# nothing asked below a failed sub-zone's node
grep -q " query: [0-9a-f]\.\(5\.5\|6\.6\)\.0\.1\.0\.0\.8" "$T/ns/query.log" && fail "asked below a failed node"

newcase "the server stopped in the middle of a walk"
cp -r "$ROOT/case1/server" "$T"
dnspid=$(pgrep -P $$ -x named)
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
# the first query of the empty /48 finds the server gone
for a; do batch=$a; done
if grep -q '^-q 0.3.0.0.8.b.d.0.1.0.0.2.ip6.arpa. ' "$batch"; then
	kill "$NAMEDPID"
	while kill -0 "$NAMEDPID" 2>/dev/null; do sleep 0.05; done
fi
exec "$T/server/dig" "$@"
DIG
sed -i 's/+time=30 +tries=2/+time=1 +tries=1/' "$T/server/dig"
list 2001:db8:20::/48 2001:db8:30::/48 2001:db8:40::/48
NAMEDPID=$dnspid run6 list
wait "$dnspid" 2>/dev/null
dnspid=
expect_status 2
expect_out 'Ready to walk 2001:db8:20::/48  linecount=1
Ready to walk 2001:db8:30::/48  linecount=2
Ready to walk 2001:db8:40::/48  linecount=3
'
expect_quiet
printf '%s\n' "$names20" >"$T/want"
cmp -s "$T/want" 2001.0db8.0020--48-ip6arpa.txt || { fail "the /48 before:"; diff "$T/want" 2001.0db8.0020--48-ip6arpa.txt; }
[ "$(cat 2001.0db8.0030--48-ip6arpa.txt)" = ";; lookup failed: 0.3.0.0.$z32 no-reply" ] || fail "the /48 then: $(cat 2001.0db8.0030--48-ip6arpa.txt)"
[ "$(cat 2001.0db8.0040--48-ip6arpa.txt)" = ";; lookup failed: 0.4.0.0.$z32 no-reply" ] || fail "the /48 after: $(cat 2001.0db8.0040--48-ip6arpa.txt)"
expect_files list 2001.0db8.0020--48-ip6arpa.txt 2001.0db8.0030--48-ip6arpa.txt 2001.0db8.0040--48-ip6arpa.txt
expect_alone

finish
