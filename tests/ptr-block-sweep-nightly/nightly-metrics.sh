# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly's metrics file and the state directory against
# other users, with the stand-in dig: the figures of every run, an old
# file read as a number alone, a FIFO in its place, the metrics
# directory's group swapping the new file, and state directories that
# others can reach or made.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

scase "metrics=: every run writes its figures, a failed one keeps the last success"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
mkdir "$T/metrics"
setting metrics "$T/metrics"
t0=$(date +%s)
# as the service runs it (UMask=0077): the file is for node_exporter's user too
(umask 077 && nightly && echo "$rc" >"$T/rc")
rc=$(cat "$T/rc")
t1=$(date +%s)
expect_status 0
success=$(metric ptr_block_sweep_last_success_timestamp_seconds)
{ [ "$success" -ge "$t0" ] && [ "$success" -le "$t1" ]; } 2>/dev/null || fail "the last success is $success, not from $t0 to $t1"
[ "$(metric ptr_block_sweep_last_run_timestamp_seconds)" = "$success" ] || fail "the last run is $(metric ptr_block_sweep_last_run_timestamp_seconds), not the last success $success"
awk -v d="$(metric ptr_block_sweep_run_duration_seconds)" -v t=$((t1 - t0 + 1)) 'BEGIN { exit !(d ~ /^[0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9]$/ && d > 0 && d <= t) }' ||
	fail "the run took $(metric ptr_block_sweep_run_duration_seconds) s, within $t0 to $t1"
expect_metrics "$success" 3 0 0
zone2
nightly
expect_status 0
second=$(metric ptr_block_sweep_last_success_timestamp_seconds)
expect_metrics "$second" 4 5 0
: >"$T/down"
nightly
expect_status 2
expect_metrics "$second" 0 0 2
[ "$(metric ptr_block_sweep_last_run_timestamp_seconds)" -ge "$second" ] || fail "the failed run's time is before the last success"
rm "$T/down"

scase "metrics=: the old file's last success is read as a number alone, and no name there is followed"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
mkdir "$T/metrics"
setting metrics "$T/metrics"
: >"$T/down"
# never evaluated
# shellcheck disable=SC2016 # the file's text, as a hostile one holds it
printf '%s\n' 'ptr_block_sweep_last_success_timestamp_seconds $(touch pwned)' >"$T/metrics/ptr-block-sweep.prom"
nightly
expect_status 2
expect_metrics 0 0 0 1
if [ -e "$T/run/pwned" ] || [ -e "$T/state/pwned" ]; then fail "the old file was run"; fi
printf '%s\n' '# a file of an earlier run' 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' >"$T/metrics/ptr-block-sweep.prom"
nightly
expect_status 2
expect_metrics 1766631302 0 0 1
# a link in its place is replaced, never read or written through
printf '%s\n' 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' >"$T/target"
rm "$T/metrics/ptr-block-sweep.prom"
ln -s "$T/target" "$T/metrics/ptr-block-sweep.prom"
nightly
expect_status 2
[ ! -L "$T/metrics/ptr-block-sweep.prom" ] || fail "the link is still there"
expect_metrics 0 0 0 1
[ "$(cat "$T/target")" = 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' ] || fail "the link's target was written: $(head -c 200 "$T/target")"
rm "$T/down"
# a directory that is a link is not written to
rm -r "$T/metrics"
mkdir "$T/real"
ln -s "$T/real" "$T/metrics"
zone1
nightly
expect_status 1
expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: cannot write the metrics $T/metrics/ptr-block-sweep.prom: not a directory, or a symbolic link" ] ||
	fail "standard error: $(cat "$T/err")"
[ -z "$(ls -A "$T/real")" ] || fail "written through the link: $(ls -A "$T/real")"
expect_latest "$(lastrun)"

scase "metrics=: a FIFO in the file's place is never opened, and the run ends"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
mkdir "$T/metrics"
setting metrics "$T/metrics"
mkfifo "$T/metrics/ptr-block-sweep.prom"
# and one that takes the file's place once the runner has looked at it
printf '%s\n' 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' >"$T/old.prom"
cat >"$T/bin/head" <<HEAD
#!/bin/bash
for a; do
	if [ "\$a" = "\$T/metrics/ptr-block-sweep.prom" ]; then
		rm -f "\$a"
		mkfifo "\$a"
	fi
done
exec $(type -P head) "\$@"
HEAD
chmod +x "$T/bin/head"
for fifo in before after; do
	[ "$fifo" = after ] && { rm "$T/metrics/ptr-block-sweep.prom"; cp "$T/old.prom" "$T/metrics/ptr-block-sweep.prom"; }
	nightlybg
	for _ in $(seq 1200); do running "$runner" || break; sleep 0.05; done
	if running "$runner"; then
		fail "the run with a FIFO $fifo it looked still runs after a minute"
		# a writer ends the reader's wait
		: >"$T/metrics/ptr-block-sweep.prom"
	fi
	wait "$runner"
	rc=$?
	mv "$T/bg.out" "$T/out"
	mv "$T/bg.err" "$T/err"
	expect_status 0
	expect_out "run $(lastrun) finished: 1 blocks, 2 names, $([ "$fifo" = after ] && echo "0 changes since $(runs | tail -n 2 | head -n 1)" || echo 'no earlier run to compare with'), 0 failed\n"
	expect_quiet
	expect_metrics "$(metric ptr_block_sweep_last_run_timestamp_seconds)" 2 0 0
done

# A second user, for what another user can do to the runner's files.  As
# root the user is made here; without root (a user namespace's root cannot
# write /etc/passwd either) those cases cannot be had: each says so, and in
# CI that is a failure.
seconduser

# The metrics directory as node_exporter's group has it (mode 2775), the
# other user a member of that group: the file of theirs in the metrics
# file's place is not read, and whatever they do to the runner's new file
# between two of its steps reaches no file of root's.  Each row: the
# command that a stand-in first on PATH holds at (a step of a write by
# name), and when the other user swaps the new file for a link to a file
# of root's alone.
while IFS='|' read -r at when; do
	scase "metrics=: the metrics directory's group swaps the new file for a link $when: no file of root's is touched"
	nosecondusers && continue
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	mkdir "$T/metrics"
	chgrp "$(id -g "$otheruser")" "$T/metrics"
	chmod 2775 "$T/metrics"
	chmod o+x "$ROOT" "$T"
	setting metrics "$T/metrics"
	echo "root's alone" >"$T/secret"
	chmod 0600 "$T/secret"
	# shellcheck disable=SC2016 # expanded by the other user's shell
	asother sh -c 'echo ptr_block_sweep_last_success_timestamp_seconds 1766631302 >"$1"' planter "$T/metrics/ptr-block-sweep.prom" ||
		fail "the other user could not write in the metrics directory"
	cat >"$T/bin/$at" <<STANDIN
#!/bin/bash
swap() {
	case \$1 in
	"\$T"/metrics/.ptr-block-sweep.prom.*)
		setpriv --reuid=$otheruser --regid=$(id -g "$otheruser") --clear-groups -- ln -sfn "\$T/secret" "\$1" ;;
	esac
}
if [ $at = mktemp ]; then
	made=\$($(type -P "$at") "\$@") || exit
	swap "\$made"
	echo "\$made"
	exit 0
fi
for a; do swap "\$a"; done
exec $(type -P "$at") "\$@"
STANDIN
	chmod +x "$T/bin/$at"
	: >"$T/down"
	nightly
	expect_status 2
	[ "$(cat "$T/secret")" = "root's alone" ] || fail "the file of root's was written: $(head -c 300 "$T/secret" | tr '\n' '|')"
	[ "$(stat -c %a "$T/secret")" = 600 ] || fail "the file of root's has the mode $(stat -c %a "$T/secret")"
	[ ! -L "$T/metrics/ptr-block-sweep.prom" ] || fail "the metrics file is a link to $(readlink "$T/metrics/ptr-block-sweep.prom")"
	expect_metrics 0 0 0 1
	[ "$(stat -c %U "$T/metrics/ptr-block-sweep.prom")" = "$(id -un)" ] || fail "the metrics file belongs to $(stat -c %U "$T/metrics/ptr-block-sweep.prom")"
done <<'ROWS'
mktemp|before the write
chmod|before its mode is set
mv|before the rename
ROWS

# snapshot: what the case's directory holds but for the test's own files,
# each name with its type, mode, owner and size
snapshot() {
	find "$T" -printf '%P %y %m %u %s\n' | grep -v -E '^(out|err|before|expected|dig\.log) ' | sort
}

# A state directory that is not this user's alone is refused before
# anything is written or run: one line, status 1, no lookup, nothing in
# it changed, and the file that the other user's link leads to untouched.
# Each row: whether it takes the other user (o), what is done as root
# before the run (in $T, the case's directory; the other user plants with
# asother), the state directory's path under $T, and the line's start
# (the path it names, and why).
while IFS='|' read -r other setup path says; do
	scase "a state directory where $says: refused before anything is written or run"
	[ "$other" = o ] && nosecondusers && continue
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting server 192.0.2.53
	echo "root's alone" >"$T/secret"
	chmod 0600 "$T/secret"
	chmod o+x "$ROOT"
	mkdir "$T/state/runs"
	(cd "$T" && eval "$setup") || fail "the setup failed: $setup"
	snapshot >"$T/before"
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/$path" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 1
	expect_out ""
	want="ptr-block-sweep-nightly: $T/$says"
	[[ $says == *'plain file' ]] || want+=": the state directory and its runs/ and .server/ must be directories of this user's alone"
	[ "$(cat "$T/err")" = "$want" ] || fail "standard error: $(cat "$T/err"), expected: $want"
	expect_lookups
	[ "$(snapshot)" = "$(cat "$T/before")" ] ||
		fail "files changed: $(diff "$T/before" <(snapshot) | grep '^[<>]' | head -5 | tr '\n' '|')"
	{ [ "$(cat "$T/secret")" = "root's alone" ] && [ "$(stat -c %a "$T/secret")" = 600 ]; } || fail "the file of root's was written"
	chmod 0755 "$T"
done <<'ROWS'
o|rm -r state && chmod 1777 . && asother mkdir -m 0755 state && asother ln -s ../secret state/lock && asother mkdir state/runs|state|state belongs to another user
o|chown "$otheruser" state/runs|state|state/runs belongs to another user
o|rm -r state && mkdir real real/runs && chmod 1777 . && asother ln -s real state|state|state is a symbolic link of another user's
o|mkdir state/.server && chown "$otheruser" state/.server|state|state/.server belongs to another user
-|chmod 0775 state|state|state can be written by others than its owner
-|chmod 1777 state|state|state can be written by others than its owner
-|chmod 0777 state/runs|state|state/runs can be written by others than its owner
-|mv state/runs elsewhere && ln -s ../elsewhere state/runs|state|state/runs is a symbolic link
-|ln -s ../secret state/.server|state|state/.server is a symbolic link
-|mkdir shared && chmod 0777 shared && mv state shared/|shared/state|shared/state lies in a directory that others may write
-|ln -s ../secret state/lock|state|state/lock is not a plain file
ROWS

finish
