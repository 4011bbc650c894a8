# shellcheck shell=bash
# Batch mode with the real dig (+time=3 +tries=3) against dnsmasq on
# 127.0.0.1 in a private network namespace, through a relay that loses
# queries by rule (dropproxy.pl): a block with hosts of several names, a
# CNAME of RFC 2317, escapes in a name and names on .0 and .255 gives the
# file of a sweep one lookup at a time against the server that loses
# nothing; a host whose every try is lost ends the block as it does per
# lookup.
. "$(dirname "$0")/../common/lib.sh"
proxy=$(cd "$(dirname "$0")" && pwd)/dropproxy.pl

[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
systemdig >/dev/null || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"
finddnsmasq >/dev/null || skip "dnsmasq is missing (Debian package dnsmasq-base)"
command -v perl >/dev/null || skip "perl is missing"

zone() {
	cat <<'ZONE'
ptr-record=0.2.0.192.in-addr.arpa,net.zone.example
ptr-record=1.2.0.192.in-addr.arpa,gw.zone.example
ptr-record=7.2.0.192.in-addr.arpa,seven.zone.example
ptr-record=53.2.0.192.in-addr.arpa,ns1.zone.example
ptr-record=53.2.0.192.in-addr.arpa,dns.zone.example
ptr-record=53.2.0.192.in-addr.arpa,resolver.zone.example
cname=54.2.0.192.in-addr.arpa,53.2.0.192.in-addr.arpa
cname=65.2.0.192.in-addr.arpa,65.64-127.2.0.192.in-addr.arpa
ptr-record=65.64-127.2.0.192.in-addr.arpa,deleg65.zone.example
ptr-record=66.2.0.192.in-addr.arpa,a\032b\.c.zone.example
ptr-record=100.2.0.192.in-addr.arpa,hundred.zone.example
ptr-record=255.2.0.192.in-addr.arpa,bcast.zone.example
ZONE
}

proxypid=
proxystop() {
	[ -n "$proxypid" ] && kill "$proxypid" 2>/dev/null && wait "$proxypid" 2>/dev/null
	proxypid=
	return 0
}

# realcase NAME RULE...: a case with its own server and relay, losing
# what the RULEs say ("NAME COUNT"); $T/lossless/dig asks the server
# itself, $T/bin/dig the relay and records each call's arguments
realcase() {
	newcase "$1"
	shift
	mkdir "$T/lossless" "$T/lossy"
	zone >"$T/dns.conf"
	dnsstart "$T/dns.conf" "$T" || { fail "dnsmasq would not start: $(cat "$T/dnsmasq.err")"; finish; }
	# a loaded machine must not turn a slow answer into a lost one: the
	# server itself is given half a minute, the relay three seconds a try
	digwrapper "$T/lossless" +time=30
	printf '%s\n' "$@" >"$T/rules"
	perl "$proxy" "$dnsport" "$T/rules" "$T/proxyport" "$T/dropped" 2>"$T/proxy.err" &
	proxypid=$!
	for _ in $(seq 600); do
		[ -s "$T/proxyport" ] && break
		sleep 0.05
	done
	[ -s "$T/proxyport" ] || {
		fail "the relay would not start: $(cat "$T/proxy.err")"
		proxystop
		dnsstop
		finish
	}
	local serverport=$dnsport
	dnsport=$(cat "$T/proxyport")
	digwrapper "$T/lossy" +time=3 +tries=3
	dnsport=$serverport
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
exec "$T/lossy/dig" "$@"
DIG
	chmod +x "$T/bin/dig"
	list 192.0.2.0/24
}

# reference DIR: the list one lookup at a time, with DIR's dig, in $T/per
reference() {
	mkdir "$T/per"
	cp list "$T/per/"
	(cd "$T/per" && PATH="$1:$PATH" "$PBS" list >"$T/per.out" 2>"$T/per.err")
	echo $? >"$T/per.rc"
}

# expect_like_reference: the batch run's output, status and result file are the reference's
expect_like_reference() {
	cmp -s "$T/per.out" "$T/out" || fail "standard output: $(head -c 300 "$T/out"), per lookup: $(head -c 300 "$T/per.out")"
	[ "$rc" = "$(cat "$T/per.rc")" ] || fail "exit status $rc, per lookup $(cat "$T/per.rc")"
	[ -s "$T/err" ] && fail "standard error: $(head -c 300 "$T/err")"
	cmp -s "$T/per/192.000.002.0-24-inaddr.txt" 192.000.002.0-24-inaddr.txt ||
		fail "the result file: $(diff "$T/per/192.000.002.0-24-inaddr.txt" 192.000.002.0-24-inaddr.txt | head -c 300)"
}

# The relay loses the first try of 7, 53 and 255 (answered on the next),
# and all three tries of 0 and 65 inside the batch (each answered when
# asked again alone): the file of the lossless sweep, and only those two
# asked again.
realcase "tries lost inside the batch" "7.2.0.192.in-addr.arpa. 1" "53.2.0.192.in-addr.arpa. 1" \
	"255.2.0.192.in-addr.arpa. 1" "0.2.0.192.in-addr.arpa. 3" "65.2.0.192.in-addr.arpa. 3"
reference "$T/lossless"
PTR_BLOCK_SWEEP_BATCH=1 runtool list
expect_like_reference
expect_status 0
[ "$(wc -l <"$T/dropped")" = 9 ] || fail "the relay dropped: $(tr '\n' '|' <"$T/dropped")"
[ "$(sed 's#^+short -f /dev/fd/[0-9]* #+short -f /dev/fd/N #' "$T/dig.log")" = "$(printf '%s\n' "+short -f /dev/fd/N +noshort +noall +answer +comments +question +nottlid +nocl" "+short -x 192.0.2.0" "+short -x 192.0.2.65")" ] ||
	fail "dig was run so: $(tr '\n' '|' <"$T/dig.log")"
grep -qxF 'a\\032b\\.c.zone.example.' 192.000.002.0-24-inaddr.txt || fail "no escaped name: $(head -c 300 192.000.002.0-24-inaddr.txt)"
[ "$(wc -l <192.000.002.0-24-inaddr.txt)" = 15 ] || fail "192.000.002.0-24-inaddr.txt: $(tr '\n' '|' <192.000.002.0-24-inaddr.txt)"
proxystop
dnsstop

# A random loss, each query lost with a chance of 3 % (seeded): some are
# lost, each answered on a later try, and the file is the lossless
# sweep's; only a host whose every try was lost may be asked again alone.
realcase "a random 3 % of the queries lost" "random 0.03 11"
reference "$T/lossless"
PTR_BLOCK_SWEEP_BATCH=1 runtool list
expect_like_reference
expect_status 0
lost=$(wc -l <"$T/dropped")
if [ "$lost" -lt 1 ] || [ "$lost" -gt 40 ]; then
	fail "the relay dropped $lost queries: $(head -n 5 "$T/dropped" | tr '\n' '|')"
fi
if [ "$(sed -n '1s#^+short -f /dev/fd/[0-9]* #+short -f /dev/fd/N #p' "$T/dig.log")" != "+short -f /dev/fd/N +noshort +noall +answer +comments +question +nottlid +nocl" ] ||
	sed 1d "$T/dig.log" | grep -qv '^+short -x 192\.0\.2\.[0-9]*$'; then
	fail "dig was run so: $(tr '\n' '|' <"$T/dig.log")"
fi
proxystop
dnsstop

# Records mode: the records wrapper first on PATH, in front of the relay.
# The relay loses one query in a hundred, each answered on the next try:
# the batch stands whole, and the file is byte for byte what the lookups
# one at a time through the wrapper leave against the server that loses
# nothing (no time-out line, the CNAME and the three PTR records of 53 as
# the wrapper prints them).
records=$(cd "$(dirname "$0")/../../src/records" && pwd)
alone='+noshort +noall +answer +comments +nottlid +nocl'
inbatch="+short -f /dev/fd/N +noshort +noall +answer +comments +question +nottlid +nocl +noshort +noall +answer +comments +question +nottlid +nocl"
realcase "records mode, one query in a hundred lost" "every 100"
reference "$records:$T/lossless"
PTR_BLOCK_SWEEP_BATCH=1 PATH="$records:$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err"
rc=$?
expect_like_reference
expect_status 0
[ "$(wc -l <"$T/dropped")" -ge 2 ] || fail "the relay dropped: $(tr '\n' '|' <"$T/dropped")"
[ "$(sed 's#^+short -f /dev/fd/[0-9]* #+short -f /dev/fd/N #' "$T/dig.log")" = "$inbatch" ] ||
	fail "dig was run so: $(tr '\n' '|' <"$T/dig.log")"
grep -qxF "$(printf '54.2.0.192.in-addr.arpa. CNAME\t53.2.0.192.in-addr.arpa.')" 192.000.002.0-24-inaddr.txt ||
	fail "no CNAME record: $(head -c 300 192.000.002.0-24-inaddr.txt)"
proxystop
dnsstop

# Every try of 100 is lost, in the batch and alone: the block stops there
# as a sweep one lookup at a time through the same relay stops, with dig's
# ";;" lines at the end of the file; only 100 is asked again.  The batch
# first loses a try of 7 as well, which the sweep after it, with the rule
# spent, does not.  Each row: the mode, the wrapper first on PATH, and how
# dig was asked the batch and the host alone.
plainbatch="+short -f /dev/fd/N +noshort +noall +answer +comments +question +nottlid +nocl"
while IFS='|' read -r mode first batchasked aloneasked; do
	realcase "${mode:+$mode, }every try of one host lost" "100.2.0.192.in-addr.arpa. all" "7.2.0.192.in-addr.arpa. 1"
	PTR_BLOCK_SWEEP_BATCH=1 PATH="$first$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err"
	rc=$?
	cp "$T/dig.log" "$T/batch.log"
	reference "$first$T/bin"
	cp "$T/batch.log" "$T/dig.log"
	expect_like_reference
	expect_status 2
	expect_out "$(ready 192.0.2 1)Lookups for 192.0.2.0/24 stopped at 192.0.2.100: exit status 9.\n"
	[ "$(tail -n 1 192.000.002.0-24-inaddr.txt)" = ';; no servers could be reached' ] ||
		fail "the file ends: $(tail -n 2 192.000.002.0-24-inaddr.txt | tr '\n' '|')"
	[ "$(sed 's#^+short -f /dev/fd/[0-9]* #+short -f /dev/fd/N #' "$T/dig.log")" = "$(printf '%s\n' "$batchasked" "$aloneasked")" ] ||
		fail "dig was run so: $(tr '\n' '|' <"$T/dig.log")"
	proxystop
	dnsstop
done <<ROWS
||$plainbatch|+short -x 192.0.2.100
records mode|$records:|$inbatch|+short -x 192.0.2.100 $alone
ROWS

casename="the whole test"
expect_alone
finish
