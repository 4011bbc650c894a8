# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly, the runner of the service, on its own: the real
# ptr-block-sweep-parallel and ptr-block-sweep-diff, with a stand-in dig
# that answers from a zone file of the case's own.  The command line, dated
# runs, latest, the comparison, retention, failed and interrupted runs, a
# sweep killed under the runner, the lock and an empty list.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# The command line, as GNU tools have it: --help prints the usage on
# standard output, --version the name and version of the package, both
# with status 0; a wrong command line is one line on standard error that
# names what is wrong, then the usage there, status 1, and nothing runs.
# Each row: the arguments, the status, and the line (empty: the usage or
# the version on standard output).
version=$(sed -n 's/^project(ptr-block-sweep VERSION \([^ ]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
while IFS='|' read -r args status says; do
	scase "the command line: $args"
	rmdir "$T/state"
	read -r -a argv <<<"$args"
	"$PBSN" -d "$T/state" "${argv[@]}" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status "$status"
	"$PBSN" --help >"$T/usage" 2>&1
	head -n 1 "$T/usage" | grep -q -x 'Usage: ptr-block-sweep-nightly \[-c CONF\] \[-l LIST\] \[-d DIR\]' ||
		fail "the usage starts: $(head -n 1 "$T/usage")"
	case $args in
	--version)
		expect_out "ptr-block-sweep-nightly $version\n"
		expect_quiet
		;;
	--help | -h)
		cmp -s "$T/usage" "$T/out" || fail "standard output: $(head -c 300 "$T/out")"
		expect_quiet
		;;
	*)
		expect_out ""
		{ echo "ptr-block-sweep-nightly: $says"; cat "$T/usage"; } >"$T/expected"
		cmp -s "$T/expected" "$T/err" || fail "standard error: $(head -c 300 "$T/err" | tr '\n' '|')"
		;;
	esac
	[ ! -e "$T/state" ] || fail "the command line made the state directory"
done <<'ROWS'
--help|0|
-h|0|
--version|0|
-x|1|unknown option: -x
--frobnicate|1|unknown option: --frobnicate
-l|1|-l needs an argument
-c sweep.conf extra|1|no arguments besides the options: extra
ROWS

scase "two runs: dated directories, latest, the comparison and the summary lines"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
nightly
expect_status 0
first=$(lastrun)
[[ $first =~ $runpattern ]] || fail "the first run is named $first"
expect_out "run $first finished: 2 blocks, 3 names, no earlier run to compare with, 0 failed\n"
expect_quiet
expect_runs "$first"
expect_latest "$first"
[ "$(names "$T/state")" = "latest lock runs runs.order " ] || fail "the state directory holds: $(names "$T/state")"
# beside ptr-block-sweep-parallel's own records of the run
held=$(names "$T/state/runs/$first" | sed 's/ptr-block-sweep-parallel\.[a-z]* //g')
[ "$held" = "010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt sweep.log " ] ||
	fail "the first run holds: $(names "$T/state/runs/$first")"
{ record 10.1.2.5 srv5.example.; record 10.1.2.9 srv9.example.; } >"$T/expected"
cmp -s "$T/expected" "$T/state/runs/$first/010.001.002.0-24-inaddr.txt" || fail "010.001.002.0-24-inaddr.txt: $(cat "$T/state/runs/$first/010.001.002.0-24-inaddr.txt")"
[ "$(grep -c ' -x ' "$T/dig.log")" = 512 ] || fail "the first run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 512"
zone2
: >"$T/dig.log"
nightly
expect_status 0
second=$(lastrun)
if ! [[ $second =~ $runpattern && $second > $first ]]; then
	fail "the second run is named $second, after $first"
fi
expect_out "run $second finished: 2 blocks, 4 names, 5 changes since $first, 0 failed\n"
expect_quiet
expect_runs "$first" "$second"
expect_latest "$second"
printf '10.1.2.9\t-\tsrv9.example.\n10.1.2.10\t+\tsrv9.example.\n10.1.3.1\t-\tgw.example.\n10.1.3.1\t+\tgw2.example.\n10.1.3.200\t+\tnew.example.\n' >"$T/expected"
cmp -s "$T/expected" "$T/state/runs/$second/changes.txt" || fail "changes.txt: $(cat "$T/state/runs/$second/changes.txt" 2>&1)"
[ ! -e "$T/state/runs/$first/changes.txt" ] || fail "the first run has a comparison"
# no change: an empty comparison
: >"$T/dig.log"
nightly
expect_status 0
third=$(lastrun)
expect_out "run $third finished: 2 blocks, 4 names, 0 changes since $second, 0 failed\n"
if [ ! -f "$T/state/runs/$third/changes.txt" ] || [ -s "$T/state/runs/$third/changes.txt" ]; then
	fail "the unchanged run's changes.txt is missing or not empty"
fi

scase "retention: the runs beyond the kept count go, the newest stay"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting keep 2
made=()
for _ in 1 2 3 4; do
	nightly
	expect_status 0
	made+=("$(lastrun)")
done
expect_runs "${made[2]}" "${made[3]}"
expect_latest "${made[3]}"
setting keep 1
nightly
expect_status 0
expect_runs "$(lastrun)"
expect_latest "$(lastrun)"

scase "a failed run: never latest, removes no kept run, and the next run starts afresh"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
setting keep 1
nightly
good=$(lastrun)
: >"$T/down"
nightly
expect_status 2
bad=$(lastrun)
[ "$bad" = "$good.part" ] && fail "the failed run has no name of its own"
[[ $bad =~ ^[0-9]{8}T[0-9]{6}Z\.part$ ]] || fail "the failed run is named $bad"
expect_out ""
summary=$(tail -n 1 "$T/err")
[ "$summary" = "run ${bad%.part} failed: 2 blocks, 0 names, 2 failed (status 2); it stays in $T/state/runs/$bad, latest stays $good" ] ||
	fail "the failed run's summary: $summary"
expect_runs "$good" "$bad"
expect_latest "$good"
[ -f "$T/state/runs/$good/010.001.002.0-24-inaddr.txt" ] || fail "the kept run lost its files"
# past its retries the runner keeps no record of the stopped blocks: nothing to resume
rm "$T/down"
: >"$T/dig.log"
nightly
expect_status 0
next=$(lastrun)
[ "$next" != "${bad%.part}" ] || fail "the run after the failed one took its name"
expect_out "run $next finished: 2 blocks, 3 names, 0 changes since $good, 0 failed\n"
[ "$(grep -c ' -x ' "$T/dig.log")" = 512 ] || fail "the run after the failed one made $(grep -c ' -x ' "$T/dig.log") lookups, expected 512"
expect_runs "$next"
expect_latest "$next"

scase "an interrupted run: never latest, and the next run resumes it in its directory"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
nightly
good=$(lastrun)
zone2
echo 10.1.3.7 >"$T/hold"
: >"$T/dig.log"
nightlybg
for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
[ -e "$T/waiting" ] || fail "the run never reached 10.1.3.7"
kill -TERM "$runner"
wait "$runner"
rc=$?
expect_status 143
cut=$(lastrun)
[[ $cut =~ ^[0-9]{8}T[0-9]{6}Z\.part$ ]] || fail "the interrupted run is $cut"
expect_latest "$good"
[ "$(cat "$T/bg.err")" = "ptr-block-sweep-nightly: run ${cut%.part} interrupted by SIGTERM; it stays in $T/state/runs/$cut, and the next run resumes it" ] ||
	fail "standard error: $(cat "$T/bg.err")"
[ "$(grep -c ' -x 10\.1\.2\.' "$T/dig.log")" = 256 ] || fail "10.1.2 was not swept before the interruption"
rm "$T/hold"
: >"$T/dig.log"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 4 names, 5 changes since $good, 0 failed\n"
expect_latest "${cut%.part}"
expect_runs "$good" "${cut%.part}"
grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
[ "$(grep -c ' -x 10\.1\.4\.' "$T/dig.log")" = 256 ] || fail "the resumed run did not sweep 10.1.4"
# its files are those of a run that was never interrupted
mkdir "$T/whole"
(cd "$T/whole" && PATH="$W:$T/bin:$PATH" ptr-block-sweep "$T/etc/prefixes" >/dev/null)
for f in "$T"/whole/*; do
	cmp -s "$f" "$T/state/runs/${cut%.part}/$(basename "$f")" || fail "$(basename "$f") differs from an uninterrupted run's"
done

# childof PID: the processes whose parent is PID, one a line
childof() {
	local s
	for s in /proc/[0-9]*/stat; do
		[ "$(sed 's/.*) //' "$s" 2>/dev/null | cut -d' ' -f2)" = "$1" ] || continue
		s=${s#/proc/}
		echo "${s%/stat}"
	done
}

# A sweep killed under the runner: a failed run, in whose summary the
# blocks it left unswept are failed.  SIGTERM lets ptr-block-sweep-parallel
# give its own summary line; after SIGKILL the runner's comes from what is
# on disk, and names the signal.  Each row: the signal, the status, and
# the runner's summary up to "; it stays".
while IFS='|' read -r signal status says; do
	scase "a sweep killed under the runner by SIG$signal: a failed run, the blocks it left unswept failed"
	printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
	zone1
	setting jobs 1
	mkdir "$T/metrics"
	setting metrics "$T/metrics"
	echo 10.1.3.7 >"$T/hold"
	nightlybg
	# the first block in its place (the sweep settles it while the second
	# is held), then the signal
	if awaitfile 60 "$T/waiting" "$T/bg.err" &&
		awaitfile 60 "$T/state/runs/$(lastrun)/010.001.002.0-24-inaddr.txt" "$T/bg.err"; then
		# the runner's one child is ptr-block-sweep-parallel
		# shellcheck disable=SC2046 # one PID a word
		kill -"$signal" $(childof "$runner")
	fi
	wait "$runner"
	rc=$?
	mv "$T/bg.err" "$T/err"
	expect_status "$status"
	cut=$(lastrun)
	last="run ${cut%.part} failed: $says; it stays in $T/state/runs/$cut, latest stays unset"
	if [ "$signal" = TERM ]; then
		expect_errlines "ptr-block-sweep-parallel: 3 blocks, 1 swept, 0 stopped, 0 failed, 2 left, 2 names found, T s" "$last"
	else
		expect_errlines "$last"
	fi
	expect_runs "$cut"
	[ ! -e "$T/state/latest" ] || fail "latest is $(readlink "$T/state/latest")"
	expect_metrics 0 2 0 2
	# whatever was left is ended here
	: >"$T/go"
done <<'ROWS'
TERM|143|1 blocks, 2 names, 2 failed (status 143)
KILL|137|1 blocks, 2 names, 2 failed (ptr-block-sweep-parallel was ended by SIGKILL, status 137)
ROWS

scase "an interrupted run whose settings or list changed: the next run starts afresh"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
interrupt
setting records no
: >"$T/dig.log"
nightly
expect_status 0
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: run ${cut%.part} was made with other settings; a new run starts afresh" ] ||
	fail "standard error: $(cat "$T/err")"
expect_runs "$(lastrun)"
[ "$(grep -c ' -x ' "$T/dig.log")" = 768 ] || fail "the fresh run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 768"
interrupt
printf '10.1.%d.0/24\n' 2 3 >"$T/etc/prefixes"
nightly
expect_status 0
grep -q "^ptr-block-sweep-nightly: run ${cut%.part} cannot be resumed; a new run starts afresh$" "$T/err" || fail "standard error: $(cat "$T/err")"
[ "$(runs | tail -n 1)" != "${cut%.part}" ] || fail "the run with the other list took the interrupted run's name"
expect_latest "$(lastrun)"

scase "two runs never overlap: the second leaves at once"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
echo 10.1.2.7 >"$T/hold"
nightlybg
for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
nightly
expect_status 1
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: another run holds $T/state/lock; this one does nothing" ] ||
	fail "the second run says: $(cat "$T/err")"
[ "$(runs | wc -l)" = 1 ] || fail "the second run made a run: $(runs | tr '\n' ' ')"
: >"$T/go"
wait "$runner" || fail "the first run failed"
expect_latest "$(lastrun)"

scase "an empty list: nothing runs, nothing is made"
: >"$T/etc/prefixes"
rmdir "$T/state"
nightly
expect_status 0
expect_out "$T/etc/prefixes is empty: nothing to sweep\n"
expect_quiet
expect_lookups
[ ! -e "$T/state" ] || fail "an empty list made the state directory"

finish
