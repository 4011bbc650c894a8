# Shared by the tests of ptr-block-sweep-parallel, after lib.sh: the script
# run in a case's directory with a scratch space of the case's own, and
# checks that nothing of a run is left behind.
# shellcheck disable=SC2153 # PBS is lib.sh's, which checks it
# shellcheck disable=SC2034 # rc and seqrc are read by the tests
# shellcheck disable=SC2012 # the names of result files, plain and known
: "${PBSP:?PBSP must name the script ptr-block-sweep-parallel}"
command -v parallel >/dev/null || skip "GNU parallel is missing (Debian package parallel)"
PBSP=$(cd "$(dirname "$PBSP")" && pwd)/$(basename "$PBSP")
# the script finds the tool on PATH, as an installed one would
PATH=$(dirname "$PBS"):$PATH

# pcase NAME: a fresh case whose scratch space ($TMPDIR) is its own
pcase() {
	newcase "$1"
	mkdir "$T/tmp"
}

# runpar ARG...: the script in the case's directory; sets rc, output in $T/out
runpar() {
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# sequential LIST: the tool's own run of LIST in $T/seq; its lookups are
# moved to $T/seq.dig.log, its output to $T/seq.out
sequential() {
	mkdir "$T/seq"
	(cd "$T/seq" && PATH="$T/bin:$PATH" "$PBS" "$1" >"$T/seq.out" 2>&1)
	seqrc=$?
	mv "$T/dig.log" "$T/seq.dig.log"
	: >"$T/dig.log"
}

# expect_as_sequential: the same lookups as the sequential run (in any
# order), and the same result files, byte for byte
expect_as_sequential() {
	local f
	[ "$(sort "$T/seq.dig.log")" = "$(sort "$T/dig.log")" ] ||
		fail "lookups differ from the sequential run's: $(diff <(sort "$T/seq.dig.log") <(sort "$T/dig.log") | head -5 | tr '\n' ' ')"
	[ "$(ls "$T/seq" | sort)" = "$(ls -I list | sort)" ] ||
		fail "result files $(ls | tr '\n' ' '), the sequential run left $(ls "$T/seq" | tr '\n' ' ')"
	for f in "$T"/seq/*; do
		[ -e "$f" ] || continue
		cmp -s "$f" "$(basename "$f")" || fail "$(basename "$f") differs from the sequential run's"
	done
}

# expect_nothing_left: no process works in the case's directories any more,
# and the script's scratch space is gone
expect_nothing_left() {
	local pid cwd left=
	for pid in /proc/[0-9]*; do
		[ "${pid#/proc/}" = $$ ] && continue
		cwd=$(readlink "$pid/cwd" 2>/dev/null) || continue
		case $cwd in
		"$T" | "$T"/*) left="$left ${pid#/proc/}:$(tr '\0' ' ' <"$pid/cmdline" | head -c 80)" ;;
		esac
	done
	[ -z "$left" ] || fail "still running:$left"
	[ -z "$(ls -A "$T/tmp")" ] || fail "left in the scratch space: $(ls -A "$T/tmp")"
}

# signalled SIG WHEN ARG...: the script in a process group of its own; when
# $T/waiting appears (or every file that WAITFOR names), SIG goes to the
# whole group (WHEN=group, as a terminal sends Ctrl-C) or to the script
# alone (WHEN=script).  Sets how, as ingroupof does.
signalled() {
	local killtool=
	[ "$2" = script ] && killtool=1
	TMPDIR=$T/tmp KILLSIG=$1 KILLTOOL=$killtool ingroupof "$PBSP" "${@:3}"
}

# answers BLOCK FROM TO: what the stand-in answers for those hosts
answers() {
	local i
	for ((i = $2; i <= $3; i++)); do printf 'name-for-%s.%d.\n' "$1" "$i"; done
}

