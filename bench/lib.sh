# shellcheck shell=bash
# Sourced by the benchmarks: progress lines, timed steps and the figures
# made from them.  A step's process is $running while it runs, for the
# caller's exit trap to end; a step that did not end as it should sets
# failed=1.
# shellcheck disable=SC2034 # usecs and failed are read by the scripts that source this

progress() { echo "bench: $*" >&2; }

# measure LIMIT COMMAND...: runs COMMAND for at most LIMIT seconds (then
# SIGTERM, and SIGKILL 5 s later), in the background so that a signal to the
# bench is handled at once; sets rc (124 when the limit ended it, 137 when it
# had to be killed) and usecs, its wall time in microseconds
measure() {
	local limit=$1 start
	shift
	start=${EPOCHREALTIME/./}
	timeout -k 5 "$limit" "$@" &
	running=$!
	wait "$running"
	rc=$?
	running=
	usecs=$((${EPOCHREALTIME/./} - start))
}

# outcome WANT NAME: sets NAME to nothing when the last step ended with
# status WANT, and otherwise to what went wrong
outcome() {
	local what=
	if [ "$rc" != "$1" ]; then
		failed=1
		what="exit status $rc"
		[ "$rc" = 124 ] && what="timed out"
		[ "$rc" = 137 ] && what="timed out, killed"
	fi
	printf -v "$2" '%s' "$what"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
secs() { awk -v u="$1" 'BEGIN { printf "%.2f", u / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
