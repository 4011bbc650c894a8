# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly with server=: the runner's own dig in .server/ of
# the state directory, checked before the first block to be the one that a
# lookup runs, and every lookup of the sweep and of the confirmation asked
# of that server; with the stand-in dig, and with the real dig against two
# DNS servers of the case's own, one of them named in the settings.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"
examples=$(cd "$(dirname "$0")/../../examples" && pwd)

# nothingmade: the run failed before its sweep: no run, no lookup, and
# nothing of the server's left in the state directory or in TMPDIR
nothingmade() {
	expect_out ""
	expect_lookups
	[ -z "$(ls -A "$T/state/runs" 2>/dev/null)" ] || fail "a run was made: $(ls -A "$T/state/runs")"
	[ ! -e "$T/state/.server" ] || fail "the server's dig was left in the state directory"
	[ -z "$(ls -A "$T/tmp")" ] || fail "left in TMPDIR: $(ls -A "$T/tmp")"
}

# The check fails, or what it needs is not there: one line that says
# why, status 1, and nothing swept.  Each row: the case, and the line
# after "ptr-block-sweep-nightly: ", where @ stands for $T.
while IFS='|' read -r what says; do
	scase "server=, refused before the first block: $what"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting server 192.0.2.53
	state=$T/state path=$T/bin:$PATH
	case $what in
	'no dig on PATH')
		farm dig
		path=$T/path
		;;
	'a dig whose path is not plain')
		mkdir "$T/my bin"
		mv "$T/bin/dig" "$T/my bin/"
		path="$T/my bin:$PATH"
		;;
	'a state directory whose path holds a colon')
		state=$T/st:ate
		rmdir "$T/state"
		;;
	esac
	TMPDIR=$T/tmp PATH=$path "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$state" >"$T/out" 2>"$T/err"
	rc=$?
	[ "$state" = "$T/state" ] || mv "$state" "$T/state"
	expect_status 1
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: ${says//@/$T}" ] || fail "standard error: $(cat "$T/err"), expected: ${says//@/$T}"
	nothingmade
done <<'ROWS'
no dig on PATH|dig is not on PATH
a dig whose path is not plain|dig's path is not plain: @/my bin/dig
a state directory whose path holds a colon|server= needs a state directory whose path holds no colon, where PATH would split it: @/st:ate
ROWS

if inmountns; then
	# Where the runner's dig cannot be run and findmnt cannot say why, the
	# check still finds that a lookup would run another dig (here the
	# stand-in, which says nothing to -v).
	scase "server=, the runner's dig is not the one a lookup runs: one line, nothing swept"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting server 192.0.2.53
	farm findmnt
	PATH=$T/bin:$T/path nightlyns "mount -t tmpfs -o noexec,mode=0755 tmpfs '$T/state'"
	expect_status 1
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: server=192.0.2.53: the dig that a lookup runs is not $T/state/.server/dig, which asks it (dig -v gave: ); nothing was swept" ] ||
		fail "standard error: $(cat "$T/err")"
	# the stand-in was asked -v and nothing else
	[ "$(cat "$T/dig.log")" = -v ] || fail "dig was asked: $(head -n 3 "$T/dig.log")"
	: >"$T/dig.log"
	nothingmade

	# .server/ is made afresh; one that cannot be made stops the run
	scase "server=, .server cannot be made: one line, nothing swept"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting server 192.0.2.53
	mkdir -p "$T/state/.server"
	nightlyns "mount -t tmpfs -o mode=0755 tmpfs '$T/state/.server'"
	expect_status 1
	[ "$(tail -n 1 "$T/err")" = "ptr-block-sweep-nightly: cannot make $T/state/.server" ] || fail "standard error: $(cat "$T/err")"
	rmdir "$T/state/.server"
	nothingmade
fi

scase "server=: a .server left by an earlier runner is made afresh, 0700, and every lookup asks the server"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting server 192.0.2.53
setting port 5353
mkdir -m 0755 "$T/state/.server"
cat >"$T/state/.server/dig" <<'DIG'
#!/bin/sh
echo planted >>"$T/planted"
DIG
chmod 0755 "$T/state/.server/dig"
echo 10.1.2.7 >"$T/hold"
nightlybg
awaitfile 60 "$T/waiting" "$T/bg.err" || fail "the run never reached 10.1.2.7"
modes=$(stat -c '%a %U' "$T/state/.server" "$T/state/.server/dig" | tr '\n' ' ')
[ "$modes" = "700 $(id -un) 700 $(id -un) " ] || fail "the runner's dig and its directory: $modes"
: >"$T/go"
wait "$runner"
rc=$?
mv "$T/bg.out" "$T/out"
mv "$T/bg.err" "$T/err"
expect_status 0
expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
expect_quiet
[ ! -e "$T/planted" ] || fail "the planted dig ran"
[ "$(grep -c '^@192\.0\.2\.53 -p 5353 +short -x 10\.1\.2\.[0-9]* +noshort ' "$T/dig.log") $(wc -l <"$T/dig.log")" = "256 256" ] ||
	fail "the lookups: $(grep -v '^@192\.0\.2\.53 -p 5353 +short' "$T/dig.log" | head -n 2)"
[ ! -e "$T/state/.server" ] || fail "the server's dig was left in the state directory"
[ -z "$(ls -A "$T/tmp")" ] || fail "left in TMPDIR: $(ls -A "$T/tmp")"

# The real dig against DNS servers of the case's own.
[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
realdig=$(PATH=/usr/bin:/bin command -v dig) || skip "dig is missing (Debian package bind9-dnsutils)"
finddnsmasq >/dev/null || skip "dnsmasq is missing (Debian package dnsmasq-base)"

# The servers: ours serves examples/demo-dns.conf, the other one a name
# for every address of 192.0.2.0/24 and nothing else.  Every lookup of the
# sweep (and of the confirmation) is asked of the server named in the
# settings, none of the other and none of the namespace's resolver (there
# is none). Each row: the settings, the server they name (ours, other or
# down: ours stopped), the status, the summary up to its end (RUN for the
# run's name), and the queries that server logged, PTR and A.
while IFS='|' read -r settings which status says counts; do
	scase "the real dig, $settings, asking the $which server"
	mkdir "$T/ours" "$T/other" "$T/realbin"
	ln -s "$realdig" "$T/realbin/dig"
	cp "$examples/prefixes.txt" "$T/etc/prefixes"
	seq 0 255 | sed 's/.*/ptr-record=&.2.0.192.in-addr.arpa,other&.example/' >"$T/other.conf"
	dnsstart "$examples/demo-dns.conf" "$T/ours" || { fail "dnsmasq would not start: $(cat "$T/ours/dnsmasq.err")"; continue; }
	ourport=$dnsport ourpid=$dnspid
	dnsstart "$T/other.conf" "$T/other" || { fail "dnsmasq would not start: $(cat "$T/other/dnsmasq.err")"; dnspid=$ourpid dnsstop; continue; }
	otherport=$dnsport otherpid=$dnspid
	port=$ourport
	case $which in
	other) port=$otherport ;;
	down) dnspid=$ourpid dnsstop ;;
	esac
	for s in server=127.0.0.1 "port=$port" $settings; do setting "${s%%=*}" "${s#*=}"; done
	HOME=$T TMPDIR=$T/tmp PATH="$T/realbin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
	dnspid=$ourpid dnsstop
	dnspid=$otherpid dnsstop
	expect_status "$status"
	run=$(lastrun)
	want=${says//RUN/${run%.part}}
	if [ "$status" = 0 ]; then
		expect_out "$want\n"
		expect_quiet
	else
		expect_out ""
		[ "$(tail -n 1 "$T/err")" = "$want; it stays in $T/state/runs/$run, latest stays unset" ] || fail "standard error: $(cat "$T/err")"
	fi
	[ "$which" = down ] && which=ours
	[ "$which" = ours ] && quiet=other || quiet=ours
	asked="$(dnsasked PTR "$T/$which/dnsmasq.log") $(dnsasked A "$T/$which/dnsmasq.log")"
	[ "$asked" = "$counts" ] || fail "the $which server was asked $asked (PTR A), expected $counts"
	# (but for the question that tells it is up)
	! grep 'query\[' "$T/$quiet/dnsmasq.log" | grep -v -q ' version\.bind from ' ||
		fail "the $quiet server was asked: $(grep 'query\[' "$T/$quiet/dnsmasq.log" | head -n 2)"
	[ ! -e "$T/state/.server" ] || fail "the server's dig was left in the state directory"
done <<'ROWS'
records=yes|ours|0|run RUN finished: 3 blocks, 7 names, no earlier run to compare with, 0 failed|768 0
records=no|ours|0|run RUN finished: 3 blocks, 7 names, no earlier run to compare with, 0 failed|768 0
batch=yes|ours|0|run RUN finished: 3 blocks, 7 names, no earlier run to compare with, 0 failed|768 0
confirm=yes|ours|0|run RUN finished: 3 blocks, 7 names, no earlier run to compare with, 2 unconfirmed, 0 failed|768 7
records=yes|other|0|run RUN finished: 3 blocks, 256 names, no earlier run to compare with, 0 failed|768 0
records=yes|down|2|run RUN failed: 3 blocks, 0 names, 3 failed (status 2)|0 0
ROWS

finish
