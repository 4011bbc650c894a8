# shellcheck shell=bash
# shellcheck disable=SC2034 # W, runpattern and more are read by the tests that source it
# Shared by the tests of ptr-block-sweep-nightly, after lib.sh: the real
# ptr-block-sweep-parallel, ptr-block-sweep-diff and ptr-block-sweep-confirm
# on PATH as installed ones would be, a case with the shipped settings, a
# state directory and a stand-in dig that answers from a zone file of the
# case's own, and the checks of the runs it leaves.
: "${PBSN:?PBSN must name ptr-block-sweep-nightly}" "${PBSD:?PBSD must name the built ptr-block-sweep-diff}"
: "${PBSC:?PBSC must name the built ptr-block-sweep-confirm}"
# shellcheck source=tests/common/parallel-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../common/parallel-lib.sh"
PBSN=$(cd "$(dirname "$PBSN")" && pwd)/$(basename "$PBSN")
PBSD=$(cd "$(dirname "$PBSD")" && pwd)/$(basename "$PBSD")
PBSC=$(cd "$(dirname "$PBSC")" && pwd)/$(basename "$PBSC")
# the runner finds both scripts and the diff on PATH, as installed ones would
PATH=$(dirname "$PBSP"):$(dirname "$PBSD"):$(dirname "$PBSC"):$PATH
conf=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../etc/ptr-block-sweep" && pwd)/sweep.conf
W=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../src/records" && pwd)
runpattern='^[0-9]{8}T[0-9]{6}Z$'

# scase NAME: a fresh case with the shipped settings in $T/etc, the list
# $T/etc/prefixes and the state directory $T/state.  The stand-in dig
# answers from $T/zone (lines "ADDRESS NAME"), as a record when asked
# with +noshort as the records wrapper does; it fails as dig does without
# a server while $T/down exists, and holds at the address in $T/hold
# until $T/go appears.
scase() {
	pcase "$1"
	mkdir "$T/etc" "$T/state"
	cp "$conf" "$T/etc/sweep.conf"
	: >"$T/zone"
	export DIGZONE=$T/zone DIGDOWN=$T/down DIGHOLDAT=$T/hold
}

# setting KEY VALUE: the setting in $T/etc/sweep.conf
setting() {
	sed -i "s|^$1=.*|$1=$2|" "$T/etc/sweep.conf"
}

# nightly: the runner on the case's settings, list and state; sets rc
nightly() {
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
}

# names DIR: the names in DIR, in order, each followed by a blank
names() {
	(cd "$1" && for f in *; do [ -e "$f" ] && printf '%s ' "$f"; done)
}

# nightlybg: the same in the background, its PID in runner, its output
# in $T/bg.out and $T/bg.err
nightlybg() {
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/bg.out" 2>"$T/bg.err" &
	runner=$!
}

# nightlyns SETUP [AFTER]: nightly in a private mount namespace, after the
# bash commands SETUP (mounts of the case's own) and before AFTER (which
# may copy out what the mounts hold)
nightlyns() {
	# shellcheck disable=SC2016 # expanded by the bash in the namespace
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" PBSN=$PBSN unshare -m --propagation private bash -c "$1"'
		"$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state"
		rc=$?
		'"${2:-}"'
		exit "$rc"' >"$T/out" 2>"$T/err"
	rc=$?
}

# fakeclock: a date first on PATH that tells the time in $T/clock (as
# date -d takes it) while that file is there
fakeclock() {
	cat >"$T/bin/date" <<DATE
#!/bin/bash
[ -s "\$T/clock" ] && exec $(command -v date) -d "\$(cat "\$T/clock")" "\$@"
exec $(command -v date) "\$@"
DATE
	chmod +x "$T/bin/date"
}

# clockrun WHEN: the time WHEN (UTC), as the runner names a run
clockrun() {
	date -u -d "$1 UTC" +%Y%m%dT%H%M%SZ
}

# sweeping: the processes that work in the state directory, one
# "PID:command" a word
sweeping() {
	local pid cwd
	for pid in /proc/[0-9]*; do
		cwd=$(readlink "$pid/cwd" 2>/dev/null) || continue
		case $cwd in
		"$T/state" | "$T/state"/*) printf ' %s:%s' "${pid#/proc/}" "$(tr '\0' ' ' <"$pid/cmdline" 2>/dev/null | head -c 60)" ;;
		esac
	done
}

# runs: the state directory's runs, oldest first, one a line
runs() {
	names "$T/state/runs" | tr ' ' '\n' | grep .
}

# lastrun: the newest run
lastrun() {
	runs | tail -n 1
}

expect_latest() {
	local l
	l=$(readlink "$T/state/latest")
	[ "$l" = "runs/$1" ] || fail "latest is ${l:-missing}, expected runs/$1"
}

expect_runs() {
	[ "$(runs | tr '\n' ' ')" = "$* " ] || fail "runs: $(runs | tr '\n' ' '), expected: $*"
}

# record ADDRESS NAME: the line that the records wrapper gives
record() {
	local o1 o2 o3 o4
	IFS=. read -r o1 o2 o3 o4 <<<"$1"
	printf '%s.%s.%s.%s.in-addr.arpa.\tPTR\t%s\n' "$o4" "$o3" "$o2" "$o1" "$2"
}

# metricsfile: $T/metrics/ptr-block-sweep.prom with its times written T
metricsfile() {
	sed -E 's/^(ptr_block_sweep_(last_run_timestamp|run_duration)_seconds) [0-9.]+$/\1 T/' "$T/metrics/ptr-block-sweep.prom"
}

# expect_metrics SUCCESS NAMES CHANGES FAILED: the metrics file, exactly,
# with SUCCESS the last success's time
expect_metrics() {
	cat >"$T/expected" <<PROM
# HELP ptr_block_sweep_last_run_timestamp_seconds When the last run of ptr-block-sweep-nightly ended, finished or not (Unix time).
# TYPE ptr_block_sweep_last_run_timestamp_seconds gauge
ptr_block_sweep_last_run_timestamp_seconds T
# HELP ptr_block_sweep_last_success_timestamp_seconds When the last run that finished and became latest ended (Unix time; 0: none yet).
# TYPE ptr_block_sweep_last_success_timestamp_seconds gauge
ptr_block_sweep_last_success_timestamp_seconds $1
# HELP ptr_block_sweep_names PTR names found by the last run.
# TYPE ptr_block_sweep_names gauge
ptr_block_sweep_names $2
# HELP ptr_block_sweep_changes Lines of the last run's comparison with the finished run before it (0 without one).
# TYPE ptr_block_sweep_changes gauge
ptr_block_sweep_changes $3
# HELP ptr_block_sweep_failed_blocks Blocks of the list that the last run did not sweep whole.
# TYPE ptr_block_sweep_failed_blocks gauge
ptr_block_sweep_failed_blocks $4
# HELP ptr_block_sweep_run_duration_seconds How long the last run took.
# TYPE ptr_block_sweep_run_duration_seconds gauge
ptr_block_sweep_run_duration_seconds T
PROM
	metricsfile | cmp -s "$T/expected" - || fail "the metrics: $(metricsfile 2>&1 | grep -v '^#' | tr '\n' '|'), expected: $(grep -v '^#' "$T/expected" | tr '\n' '|')"
	[ "$(stat -c %a "$T/metrics/ptr-block-sweep.prom")" = 644 ] || fail "the metrics file's mode is $(stat -c %a "$T/metrics/ptr-block-sweep.prom")"
	[ "$(find "$T/metrics/" -mindepth 1 -printf '%f ')" = 'ptr-block-sweep.prom ' ] ||
		fail "the metrics directory holds: $(find "$T/metrics/" -mindepth 1 -printf '%f ')"
}

# metric NAME: its value in the metrics file
metric() {
	sed -n "s/^$1 //p" "$T/metrics/ptr-block-sweep.prom"
}

zone1() {
	printf '%s\n' '10.1.2.5 srv5.example.' '10.1.2.9 srv9.example.' '10.1.3.1 gw.example.' >"$T/zone"
}
# www moves from .9 to .10, gw is renamed, a name comes
zone2() {
	printf '%s\n' '10.1.2.5 srv5.example.' '10.1.2.10 srv9.example.' '10.1.3.1 gw2.example.' '10.1.3.200 new.example.' >"$T/zone"
}

# interrupt: a run of the case's list cut short at 10.1.3.7 (jobs=1);
# sets cut to its directory's name
interrupt() {
	echo 10.1.3.7 >"$T/hold"
	rm -f "$T/waiting" "$T/go"
	nightlybg
	for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
	kill -TERM "$runner"
	wait "$runner"
	rm "$T/hold"
	cut=$(lastrun)
	[[ $cut =~ ^[0-9]{8}T[0-9]{6}Z\.part$ ]] || fail "the interrupted run is $cut"
}

# farm NAME...: $T/path, every command of PATH as a link in one directory
# but NAMEs
farm() {
	local d f
	local -A have=()
	local -a dirs links=()
	for f; do have[$f]=1; done
	mkdir "$T/path"
	IFS=: read -r -a dirs <<<"$PATH"
	for d in "${dirs[@]}"; do
		for f in "$d"/*; do
			[ -x "$f" ] && [ -z "${have[${f##*/}]:-}" ] && have[${f##*/}]=1 && links+=("$f")
		done
	done
	ln -s "${links[@]}" "$T/path/"
}
