# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly's runs as the machine may leave them, with the
# stand-in dig: a umask that lets the group write, names through RFC 2317
# CNAMEs, a clock moved back, stray directories named like runs, a run
# directory that cannot be written, and a list that the tool refuses.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# a second user, for the run directory that cannot be written
seconduser

scase "a umask that lets the group write: nothing that the runner makes can be written by others"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting server 192.0.2.53
rmdir "$T/state"
for _ in 1 2; do
	(umask 002 && nightly && echo "$rc" >"$T/rc")
	rc=$(cat "$T/rc")
	expect_status 0
done
writable=$(find "$T/state" ! -type l -perm /022 -printf '%P ')
[ -z "$writable" ] || fail "others may write: $writable"

# One count of names, in the summary and in the metrics: the PTR names,
# not the targets of RFC 2317 CNAMEs, in both modes.
for records in yes no; do
	scase "names through an RFC 2317 CNAME, records=$records: counted once each"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	setting records "$records"
	mkdir "$T/metrics"
	setting metrics "$T/metrics"
	# a stand-in of its own: common/dig's zone holds PTR records alone
	cat >"$T/bin/dig" <<'DIG'
#!/bin/bash
case " $* " in
*' -x 10.1.2.5 '* | *' -x 10.1.2.6 '*)
	a=" $* "
	a=${a##*-x 10.1.2.}
	a=${a%% *}
	if [[ " $* " == *' +noshort '* ]]; then
		printf '%s.2.1.10.in-addr.arpa.\tCNAME\t%s.0-25.2.1.10.in-addr.arpa.\n' "$a" "$a"
		printf '%s.0-25.2.1.10.in-addr.arpa.\tPTR\thost%s.example.\n' "$a" "$a"
		[ "$a" = 6 ] && printf '6.0-25.2.1.10.in-addr.arpa.\tPTR\talias6.example.\n'
	else
		echo "$a.0-25.2.1.10.in-addr.arpa."
		echo "host$a.example."
		[ "$a" = 6 ] && echo alias6.example.
	fi
	;;
esac
exit 0
DIG
	nightly
	expect_status 0
	expect_out "run $(lastrun) finished: 1 blocks, 3 names, no earlier run to compare with, 0 failed\n"
	[ "$(metric ptr_block_sweep_names)" = 3 ] || fail "the metrics count $(metric ptr_block_sweep_names) names"
done

scase "the clock moved back: keep= goes by the order the runs were made in"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting keep 2
fakeclock
made=()
for when in '2026-06-01 10:00:00' '2026-06-01 09:00:00' '2026-06-01 09:30:00'; do
	echo "$when UTC" >"$T/clock"
	nightly
	expect_status 0
	made+=("$(clockrun "$when")")
done
expect_out "run ${made[2]} finished: 1 blocks, 2 names, 0 changes since ${made[1]}, 0 failed\n"
expect_runs "${made[1]}" "${made[2]}"
expect_latest "${made[2]}"

scase "the clock moved back: the interrupted run is resumed all the same"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
fakeclock
echo '2026-06-01 10:00:00 UTC' >"$T/clock"
nightly
good=$(lastrun)
echo '2026-06-01 09:00:00 UTC' >"$T/clock"
echo 10.1.3.7 >"$T/hold"
nightlybg
for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
kill -TERM "$runner"
{ wait "$runner"; } 2>/dev/null
rm "$T/hold"
cut=$(clockrun '2026-06-01 09:00:00').part
expect_runs "$cut" "$good"
echo '2026-06-01 09:30:00 UTC' >"$T/clock"
: >"$T/dig.log"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, 0 changes since $good, 0 failed\n"
grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
expect_runs "${cut%.part}" "$good"
expect_latest "${cut%.part}"

scase "stray directories named like runs: never resumed, never counted, never removed"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
setting keep 1
interrupt
stray=29991231T235959Z
mkdir -p "$T/state/runs/$stray" "$T/state/runs/$stray.part/ptr-block-sweep-parallel.run"
: >"$T/state/runs/$stray/kept"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
expect_runs "${cut%.part}" "$stray" "$stray.part"
expect_latest "${cut%.part}"
nightly
expect_status 0
next=$(lastrun)
[ "$next" = "$stray.part" ] && next=$(runs | grep -v -x -e "$stray" -e "$stray.part")
expect_out "run $next finished: 3 blocks, 3 names, 0 changes since ${cut%.part}, 0 failed\n"
expect_runs "$next" "$stray" "$stray.part"
[ -e "$T/state/runs/$stray/kept" ] || fail "the stray directory lost its file"

scase "a run directory that cannot be written: not resumed, and the notes say why"
# root of a user namespace (the suite as a user, in its network
# namespace) is bound by no permission, and has no other user to become
if [ "$(id -u)" = 0 ] && nosecondusers; then
	:
else
	printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
	zone1
	setting jobs 1
	# as a user whom the permissions bind; root reads and writes anything
	asuser=()
	nightlyprog=$PBSN runpath=$PATH
	if [ "$(id -u)" = 0 ]; then
		chmod 0711 "$ROOT"
		: >"$T/dig.log"
		chown "$otheruser" "$T" "$T/state" "$T/tmp" "$T/dig.log"
		asuser=("${asothercmd[@]}")
		# the programs where that user reaches them, wherever the tree they
		# come from was cloned (a root's home is closed to others)
		tree=$ROOT/tree
		mkdir -p "$tree/src" "$tree/bin" "$tree/lib"
		cp "$PBSN" "$PBSP" "$tree/src/"
		cp -R "$(dirname "$PBSP")/../lib/ptr-block-sweep" "$tree/lib/"
		cp "$(command -v ptr-block-sweep)" "$PBSD" "$tree/bin/"
		chmod -R a+rX "$tree"
		nightlyprog=$tree/src/ptr-block-sweep-nightly runpath=$tree/src:$tree/bin:$PATH
	fi
	TMPDIR=$T/tmp PATH="$T/bin:$runpath" "${asuser[@]}" "$nightlyprog" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	good=$(lastrun)
	echo 10.1.3.7 >"$T/hold"
	TMPDIR=$T/tmp PATH="$T/bin:$runpath" "${asuser[@]}" "$nightlyprog" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/bg.out" 2>"$T/bg.err" &
	runner=$!
	for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
	[ -e "$T/waiting" ] || fail "the run never reached 10.1.3.7"
	kill -TERM "$runner"
	wait "$runner"
	rm "$T/hold"
	cut=$(lastrun)
	chmod 0555 "$T/state/runs/$cut"
	TMPDIR=$T/tmp PATH="$T/bin:$runpath" "${asuser[@]}" "$nightlyprog" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 0
	next=$(lastrun)
	expect_out "run $next finished: 3 blocks, 3 names, 0 changes since $good, 0 failed\n"
	printf '%s\n' "ptr-block-sweep-nightly: run ${cut%.part} cannot be resumed: $T/state/runs/$cut cannot be read and written; a new run starts afresh" \
		"ptr-block-sweep-nightly: cannot remove $T/state/runs/$cut (Permission denied); it stays" >"$T/expected"
	cmp -s "$T/expected" "$T/err" || fail "standard error: $(cat "$T/err")"
	expect_runs "$good" "$cut" "$next"
	expect_latest "$next"
	chmod 0755 "$T/state/runs/$cut"
	[ "$(id -u)" = 0 ] && chmod 0700 "$ROOT"
fi

scase "a list that the tool refuses: the summary gives its message"
printf '10.1.2.0/24\n10.1.300.0/24\n' >"$T/etc/prefixes"
mkdir "$T/metrics"
setting metrics "$T/metrics"
nightly
expect_status 1
expect_out ""
cut=$(lastrun)
printf '%s\n' "ptr-block-sweep-nightly: Expecting bbb in 0 to 255 range. Exiting." \
	"run ${cut%.part} failed: ptr-block-sweep refused the list $T/etc/prefixes: Expecting bbb in 0 to 255 range. Exiting. (status 1); it stays in $T/state/runs/$cut, latest stays unset" >"$T/expected"
cmp -s "$T/expected" "$T/err" || fail "standard error: $(cat "$T/err")"
expect_lookups
expect_metrics 0 0 0 0

finish
