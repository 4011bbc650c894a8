# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly stopped, with the stand-in dig: the runner
# killed outright, and each signal at each step of a run, to the runner
# and to its group: the run ends by it and moves nothing.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# killedrunner: a run of three blocks, its runner killed outright while
# a lookup of the second block is held; the run's directory in cut
killedrunner() {
	printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
	zone1
	setting jobs 1
	echo 10.1.3.7 >"$T/hold"
	nightlybg
	for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
	[ -e "$T/waiting" ] || fail "the run never reached 10.1.3.7"
	kill -KILL "$runner"
	{ wait "$runner"; } 2>/dev/null
	cut=$(lastrun)
	rm "$T/hold"
}

scase "the runner killed outright: its sweep ends within seconds, and the next run resumes it at once"
killedrunner
# the held lookup never ends by itself in time: only its sweep's end ends it
deadline=$((SECONDS + 30))
while left=$(sweeping) && [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
[ -z "$left" ] || fail "half a minute after the runner's death, still sweeping:$left"
: >"$T/dig.log"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
expect_latest "${cut%.part}"
grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
# whatever was left is ended here
: >"$T/go"

scase "the runner killed outright: a run started at once is not refused"
killedrunner
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
left=$(sweeping)
[ -z "$left" ] || fail "still sweeping after the next run:$left"
: >"$T/go"

scase "SIGTERM during the comparison: the run ends by it and moves nothing"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
nightly
[ "$rc" = 0 ] || fail "the first run ended with status $rc: $(head -c 400 "$T/err")"
good=$(lastrun)
cat >"$T/bin/ptr-block-sweep-diff" <<DIFF
#!/bin/bash
: >"\$T/comparing"
for _ in \$(seq 1200); do [ -e "\$T/go" ] && break; sleep 0.1; done
exec "$PBSD" "\$@"
DIFF
chmod +x "$T/bin/ptr-block-sweep-diff"
zone2
nightlybg
for _ in $(seq 2400); do [ -e "$T/comparing" ] && break; sleep 0.05; done
[ -e "$T/comparing" ] || fail "the run never reached its comparison"
kill -TERM "$runner"
for _ in $(seq 600); do kill -0 "$runner" 2>/dev/null || break; sleep 0.05; done
kill -0 "$runner" 2>/dev/null && fail "half a minute after SIGTERM the runner was still there"
: >"$T/go"
{ wait "$runner"; } 2>/dev/null
rc=$?
expect_status 143
cut=$(lastrun)
[ "$(cat "$T/bg.err")" = "ptr-block-sweep-nightly: run ${cut%.part} interrupted by SIGTERM during the comparison; it stays in $T/state/runs/$cut, and the next run starts afresh" ] ||
	fail "standard error: $(cat "$T/bg.err")"
expect_latest "$good"
expect_runs "$good" "$cut"
[ ! -e "$T/state/runs/$cut/changes.txt" ] || fail "the interrupted run has a comparison"
nightly
expect_status 0
next=$(lastrun)
expect_out "run $next finished: 1 blocks, 2 names, 2 changes since $good, 0 failed\n"
expect_runs "$good" "$next"

# holdat COMMAND PATTERN: a COMMAND first on PATH that, when its arguments
# match the glob PATTERN, marks $T/waiting and holds until $T/go appears
# (two minutes at most), then runs the real one; SIGQUIT ends it as it
# ends the command (bash alone would go on)
holdat() {
	cat >"$T/bin/$1" <<HOLD
#!/bin/bash
trap 'exit 131' QUIT
case "\$*" in
$2)
	: >"\$T/waiting"
	for _ in \$(seq 1200); do [ -e "\$T/go" ] && break; sleep 0.1; done
	;;
esac
exec $(type -P "$1") "\$@"
HOLD
	chmod +x "$T/bin/$1"
}

# A signal at each step of a run, to the runner alone (kill PID) and to its
# whole process group at once (as systemctl stop sends it to every process
# of the service): the runner ends by it, status 128+N, with one line that
# names the step, and moves nothing; the next run goes on as that line
# says.  SIGQUIT too: bash cannot end itself by it.  During the sweep the
# signal to the group is ptr-block-sweep-parallel's to take (its own
# tests), so that step goes to the runner alone.  Each row: the signals,
# the step, what holds the run there (a lookup held by the stand-in dig,
# or a command of the runner's and the pattern that holdat holds it at),
# the run's names, changes and failed blocks in the metrics, and the line,
# where SIGNAL stands for the signal, RUN for the run's name and DIR for
# its directory.  Every case starts from one finished run ($good) of two
# blocks.
# a process that SIGQUIT ends leaves no core in the case's directories
ulimit -c 0
while IFS='|' read -r signals step hold pattern figures says; do
	for signal in $signals; do
		for to in runner group; do
			[ "$to/$hold" = group/dig ] && continue
			scase "SIG$signal $step, to the $to: the run ends by it and moves nothing"
			printf '10.1.%d.0/24\n' 2 3 >"$T/etc/prefixes"
			zone1
			setting jobs 1
			mkdir "$T/metrics"
			setting metrics "$T/metrics"
			case $step in
			'at the server check') setting server 192.0.2.53 ;;
			'while older runs are removed') setting keep 2 ;;
			esac
			nightly
			[ "$rc" = 0 ] || fail "the first run ended with status $rc: $(head -c 400 "$T/err")"
			good=$(lastrun)
			before=("$good")
			case $step in
			'while older runs are removed')
				nightly
				before+=("$(lastrun)")
				setting keep 1
				;;
			'while it waits to resume an interrupted run')
				interrupt
				before+=("$cut")
				;;
			esac
			success=$(metric ptr_block_sweep_last_success_timestamp_seconds)
			zone2
			rm -f "$T/waiting" "$T/go"
			if [ "$hold" = dig ]; then
				echo 10.1.3.7 >"$T/hold"
			else
				holdat "$hold" "$pattern"
			fi
			: >"$T/dig.log"
			killtool=
			[ "$to" = runner ] && killtool=1
			TMPDIR=$T/tmp KILLSIG=$signal KILLTOOL=$killtool RELEASE=$T/go ingroupof "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state"
			rm -f "$T/hold"
			[ "$hold" = dig ] || rm "$T/bin/$hold"
			num=$(kill -l "$signal")
			[ "$how" = "signal $num" ] || fail "the runner ended by $how, expected signal $num; standard error: $(head -c 400 "$T/err")"
			new=$(runs | grep -v -x -F "$(printf '%s\n' "${before[@]}")")
			run=${new%.part}
			want=${says//SIGNAL/SIG$signal}
			want=${want//RUN/$run}
			want=${want//DIR/$T/state/runs/$new}
			[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $want" ] || fail "standard error: $(cat "$T/err"), expected: $want"
			[ ! -e "$T/state/.server" ] || fail "the server's dig was left in the state directory"
			[ -z "$(ls -A "$T/tmp")" ] || fail "left in TMPDIR: $(ls -A "$T/tmp")"
			# the run's figures; only a run that became latest is a success
			[ "$step" = 'while older runs are removed' ] && success=$(metric ptr_block_sweep_last_run_timestamp_seconds)
			# shellcheck disable=SC2086 # the three figures, one a word
			expect_metrics "$success" $figures
			case $step in
			'while older runs are removed')
				# the run is whole and latest; the removal under way ends, no
				# other begins, and the next run removes the rest
				expect_out "run $run finished: 2 blocks, 4 names, 5 changes since ${before[1]}, 0 failed\n"
				expect_latest "$run"
				if [ "$to" = runner ]; then
					expect_runs "$good" "$run"
				else
					expect_runs "${before[@]}" "$run"
				fi
				nightly
				expect_status 0
				expect_runs "$(lastrun)"
				continue
				;;
			'at the server check' | 'while it waits to resume an interrupted run')
				[ -z "$new" ] || fail "a run was made: $new"
				expect_lookups
				;;
			*)
				[[ $new =~ ^[0-9]{8}T[0-9]{6}Z\.part$ ]] || fail "the interrupted run is ${new:-missing}"
				if [ "$step" != 'while latest is moved' ] && [ -e "$T/state/runs/$new/changes.txt" ]; then
					fail "the interrupted run has a comparison"
				fi
				;;
			esac
			expect_out ""
			expect_latest "$good"
			expect_runs "${before[@]}" ${new:+"$new"}
			# the next run: a resumed one keeps its name and sweeps only what was left
			: >"$T/dig.log"
			nightly
			expect_status 0
			next=$(lastrun)
			changes=5
			case $want in
			*'before the sweep started'*) resumed=${before[1]:-} ;;
			*'next run resumes it') resumed=$new ;;
			*) resumed= ;;
			esac
			if [ -n "$resumed" ]; then
				[ "$next" = "${resumed%.part}" ] || fail "the next run is $next, not the resumed ${resumed%.part}"
				grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
				# the run resumed after a wait swept 10.1.2 before zone2
				[ "$resumed" = "$new" ] || changes=3
			else
				[ "$next" != "$run" ] || fail "the next run took the interrupted run's name"
				[ "$(grep -c ' -x ' "$T/dig.log")" = 512 ] || fail "the next run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 512"
			fi
			expect_out "run $next finished: 2 blocks, 4 names, $changes changes since $good, 0 failed\n"
			expect_latest "$next"
		done
	done
done <<'ROWS'
TERM|while it waits to resume an interrupted run|flock|-w\ *|0 0 0|interrupted by SIGNAL before the sweep started; nothing was swept
TERM QUIT|at the server check|echo|ptr-block-sweep-nightly-*|0 0 0|interrupted by SIGNAL before the sweep started; nothing was swept
TERM QUIT|during the sweep|dig||2 0 1|run RUN interrupted by SIGNAL; it stays in DIR, and the next run resumes it
TERM QUIT|during the comparison|ptr-block-sweep-diff|*|4 0 0|run RUN interrupted by SIGNAL during the comparison; it stays in DIR, and the next run starts afresh
TERM|while latest is moved|ln|*\ latest.new|4 0 0|run RUN interrupted by SIGNAL after its sweep; it stays in DIR, and the next run starts afresh
TERM QUIT|while older runs are removed|rm|-rf\ --\ runs/*|4 5 0|run RUN finished and is latest; SIGNAL came while older runs were removed, and the next run removes the rest
ROWS

finish
