# shellcheck shell=bash
# ptr-block-sweep-parallel --batch with the real dig against dnsmasq on
# 127.0.0.1 in a private network namespace (dnsmasq answers the names of an
# address always in one order): the same output, status and result files
# as the run per lookup, bare and in records mode, on blocks with hosts of
# several names, a CNAME to a PTR, names on .0 and .255 and addresses
# without a name; and a server that stops during a block's batch.
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
systemdig >/dev/null || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"
finddnsmasq >/dev/null || skip "dnsmasq is missing (Debian package dnsmasq-base)"

# the blocks' names; 203.0.113.0/24 has none
zone() {
	cat <<'ZONE'
ptr-record=0.2.0.192.in-addr.arpa,net.zone.example
ptr-record=1.2.0.192.in-addr.arpa,gw.zone.example
ptr-record=53.2.0.192.in-addr.arpa,ns1.zone.example
ptr-record=53.2.0.192.in-addr.arpa,dns.zone.example
ptr-record=53.2.0.192.in-addr.arpa,resolver.zone.example
cname=54.2.0.192.in-addr.arpa,53.2.0.192.in-addr.arpa
ptr-record=255.2.0.192.in-addr.arpa,bcast.zone.example
ptr-record=7.100.51.198.in-addr.arpa,lab7.zone.example
cname=65.100.51.198.in-addr.arpa,65.64-127.100.51.198.in-addr.arpa
ptr-record=65.64-127.100.51.198.in-addr.arpa,deleg65.zone.example
ptr-record=255.100.51.198.in-addr.arpa,last.zone.example
ZONE
}

# realcase NAME: a case with its own server, the real dig asking it
# through a layer that records each call's arguments in dig.log
realcase() {
	pcase "$1"
	mkdir "$T/wrap"
	zone >"$T/dns.conf"
	dnsstart "$T/dns.conf" "$T" || { fail "dnsmasq would not start: $(cat "$T/dnsmasq.err")"; finish; }
	echo "$dnspid" >"$T/dnspid"
	# a loaded machine must not turn a slow answer into a failed block
	digwrapper "$T/wrap" +time=30
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
exec "$T/wrap/dig" "$@"
DIG
	chmod +x "$T/bin/dig"
	list 192.0.2.0/24 '' 198.51.100.0/24 203.0.113.0/24
}

# twice OPTION...: the script per lookup in $T/per, then with --batch in
# the case's directory, each with OPTIONs; the second run's calls of dig
# alone are left in dig.log
twice() {
	perlookup "$@"
	runpar --batch "$@" list
}

# Each row: the mode, its options, and the lines of the first block's
# result file
while IFS='|' read -r mode opts lines; do
	realcase "as per lookup, $mode"
	# shellcheck disable=SC2086 # one option a word
	twice -j 2 $opts
	expect_as_perlookup
	expect_status 0
	expect_out "$(ready 192.0.2 1)Last line reached.  1 prefix lines found \n$(ready 198.51.100 1)$(ready 203.0.113 1)"
	[ "$(wc -l <192.000.002.0-24-inaddr.txt)" = "$lines" ] || fail "192.000.002.0-24-inaddr.txt: $(tr '\n' '|' <192.000.002.0-24-inaddr.txt)"
	[ -s 203.000.113.0-24-inaddr.txt ] && fail "203.000.113.0-24-inaddr.txt: $(head -c 200 203.000.113.0-24-inaddr.txt)"
	# one dig a block, asked every lookup once
	[ "$(grep -c -e ' -f ' "$T/dig.log")/$(wc -l <"$T/dig.log")" = 3/3 ] || fail "dig was run so: $(head -n 5 "$T/dig.log" | tr '\n' '|')"
	# (each of the 768 names by both sweeps)
	[ "$(dnsasked PTR "$T/dnsmasq.log" 2)" = 768 ] || fail "the server was asked $(dnsasked PTR "$T/dnsmasq.log" 2) names twice, not 768"
	# the case's own server is not one the script left
	dnsstop
	expect_nothing_left
done <<'EOF2'
bare||10
records mode|-r|10
EOF2
grep -q 'PTR	resolver\.zone\.example\.$' "$ROOT/case2/run/192.000.002.0-24-inaddr.txt" || fail "records mode had no records"

# The server stops during the second block's batch: between its hosts 99
# and 100 the layer in front of dig stops it and waits until it is gone.
# That block and the next are swept again per lookup, and end as a run per
# lookup ends against a server that is gone: the tool's own message and
# status, the same files.
realcase "the server stops during a batch"
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
[ "$2" = -f ] || exec "$T/wrap/dig" "$@"
case $(head -n 1 "$3") in
'-x 198.51.100.0') ;;
*) exec "$T/wrap/dig" "$@" ;;
esac
head -n 100 "$3" >"$T/first"
tail -n +101 "$3" >"$T/rest"
"$T/wrap/dig" "$1" -f "$T/first"
p=$(cat "$T/dnspid")
kill "$p"
i=0
while [ -r "/proc/$p/stat" ] && ! grep -q ') Z' "/proc/$p/stat" && [ $i -lt 2400 ]; do
	sleep 0.05
	i=$((i + 1))
done
exec "$T/wrap/dig" "$1" -f "$T/rest"
DIG
runpar --batch -j 1 list
expect_status 2
stop() { printf 'Lookups for %s.0/24 stopped at %s.0: exit status 9.\\n' "$1" "$1"; }
expect_out "$(ready 192.0.2 1)Last line reached.  1 prefix lines found \n$(ready 198.51.100 1)$(stop 198.51.100)$(ready 203.0.113 1)$(stop 203.0.113)"
# 9: the line of the CNAME's target, 53.2.0.192.in-addr.arpa., is no name
expect_errlines "ptr-block-sweep-parallel: 3 blocks, 1 swept, 2 stopped, 0 failed, 0 left, 9 names found, T s" \
	"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --batch --resume list"
[ "$(grep -c -e ' -f ' "$T/dig.log")" = 3 ] || fail "batches: $(grep -c -e ' -f ' "$T/dig.log")"
# the same two blocks per lookup, against the server that is gone
mkdir "$T/per"
(cd "$T/per" && list 198.51.100.0/24 203.0.113.0/24 && TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" -j 1 list >"$T/per.out" 2>"$T/per.err")
for f in 198.051.100.0-24-inaddr.txt 203.000.113.0-24-inaddr.txt; do
	cmp -s "$T/per/$f" "$f" || fail "$f: $(head -c 200 "$f" | tr '\n' '|'), per lookup: $(head -c 200 "$T/per/$f" | tr '\n' '|')"
done
grep -q '^;; ' 203.000.113.0-24-inaddr.txt || fail "203.000.113.0-24-inaddr.txt holds no word of dig's: $(head -c 200 203.000.113.0-24-inaddr.txt)"
expect_nothing_left

finish
