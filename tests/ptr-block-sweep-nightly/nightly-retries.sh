# shellcheck shell=bash
# ptr-block-sweep-nightly's retries=N: a sweep that ended with a block
# stopped by a failed lookup goes on with ptr-block-sweep-parallel
# --resume, which sweeps that block again and no other, up to N times
# before the run is judged; each attempt logged in sweep.log.  A block
# still stopped after them fails the run, which the next run does not
# resume: that one starts afresh.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# failtimes ADDR N: a dig before the stand-in at which the lookup of ADDR
# fails, as dig does when no server answers, the first N times it is
# asked (each one a line of $T/failed); then the stand-in answers it
failtimes() {
	mv "$T/bin/dig" "$T/bin/dig.std"
	: >"$T/failed"
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
if [ "\$3" = $1 ] && [ "\$(wc -l <"\$T/failed")" -lt $2 ]; then
	echo x >>"\$T/failed"
	echo ';; communications error to 127.0.0.1#53: timed out'
	exit 9
fi
exec "\$T/bin/dig.std" "\$@"
DIG
	chmod +x "$T/bin/dig"
}

# sweeps BLOCK: how many times the stand-in was asked the block's first
# address, once each sweep of it
sweeps() {
	grep -c -e "-x $1\\.0 " "$T/dig.log"
}

# Each row: a name, retries= (empty: the shipped settings'), how many
# times the lookup of 10.1.3.17 fails, the status, and the attempts of the
# sweep (the sweeps of 10.1.3.0/24; 10.1.2.0/24 is swept once).
while IFS='|' read -r name retries fails want attempts; do
	scase "retries=${retries:-as shipped}: $name"
	printf '10.1.%d.0/24\n' 2 3 >"$T/etc/prefixes"
	zone1
	[ -z "$retries" ] || setting retries "$retries"
	failtimes 10.1.3.17 "$fails"
	nightly
	expect_status "$want"
	run=$(lastrun)
	run=${run%.part}
	if [ "$want" = 0 ]; then
		expect_out "run $run finished: 2 blocks, 3 names, no earlier run to compare with, 0 failed\n"
		expect_quiet
		expect_runs "$run"
		expect_latest "$run"
		log=$T/state/runs/$run/sweep.log
	else
		expect_out ""
		[ "$(tail -n 1 "$T/err")" = "run $run failed: 2 blocks, 3 names, 1 failed (status 2); it stays in $T/state/runs/$run.part, latest stays unset" ] ||
			fail "the last line: $(tail -n 1 "$T/err")"
		expect_runs "$run.part"
		[ ! -e "$T/state/latest" ] || fail "latest is $(readlink "$T/state/latest")"
		[ ! -e "$T/state/runs/$run.part/$rundir" ] || fail "the sweep's record for --resume is still there"
		log=$T/state/runs/$run.part/sweep.log
	fi
	[ "$(sweeps 10.1.3)" = "$attempts" ] || fail "10.1.3.0/24 swept $(sweeps 10.1.3) times, not $attempts"
	[ "$(sweeps 10.1.2)" = 1 ] || fail "10.1.2.0/24 swept $(sweeps 10.1.2) times, not once"
	# the first attempt as it always was, each retry a --resume of it
	[ "$(grep -c '^== ' "$log")" = "$attempts" ] || fail "sweep.log: $(grep -c '^== ' "$log") attempts, not $attempts"
	[ "$(grep '^== ' "$log" | sed 's/^== [0-9TZ:-]* //')" = "$(
		echo "(records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 4 -r $T/etc/prefixes"
		for ((i = 1; i < attempts; i++)); do
			echo "(records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 4 -r --resume $T/etc/prefixes"
		done
	)" ] || fail "sweep.log's attempts: $(grep '^== ' "$log" | tr '\n' '|')"
	[ "$want" = 0 ] && continue
	# the next run, its lookups answered, starts afresh and finishes
	mv "$T/bin/dig.std" "$T/bin/dig"
	: >"$T/dig.log"
	nightly
	expect_status 0
	next=$(lastrun)
	[ "$next" != "$run.part" ] || fail "the failed run was resumed"
	expect_out "run $next finished: 2 blocks, 3 names, no earlier run to compare with, 0 failed\n"
	expect_runs "$next"
	[ "$(sweeps 10.1.2) $(sweeps 10.1.3)" = "1 1" ] || fail "the next run swept $(sweeps 10.1.2) and $(sweeps 10.1.3) times"
done <<'ROWS'
a lookup that fails on the first try answers on the retry||1|0|2
none: a stopped block fails the run at once|0|1|2|1
a lookup that fails twice answers on the second retry|2|2|0|3
a lookup that fails on every try|3|99|2|4
ROWS

finish
