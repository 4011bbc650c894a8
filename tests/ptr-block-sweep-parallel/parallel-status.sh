# ptr-block-sweep-parallel --status-file: the run's state for programs,
# KEY=VALUE lines in a fixed order, on every end once the option is read
# (a usage error, a refused list, a signal), whose numbers are those of
# the summary line; a link in the file's place replaced and never
# followed; a file that cannot be written said, and a status of 0 or 2
# made 3, never another one hidden.
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

# expect_state LINE...: the status file "status" of the case's directory
# is a regular file of exactly these lines, in this order; "seconds=T" in
# them is the time, which is the summary line's when the run printed one
expect_state() {
	local secs want got
	if [ ! -f status ] || [ -L status ]; then
		fail "no status file: $(find . -maxdepth 1 -printf '%y %p|' | head -c 300)"
		return 0
	fi
	secs=$(sed -nE 's/^ptr-block-sweep-parallel: [0-9]+ blocks, .* names found, ([0-9]+\.[0-9]) s$/\1/p' "$T/err")
	want=$(printf '%s\n' "$@" | sed "s/^seconds=T\$/seconds=${secs:-T}/")
	got=$(sed -E 's/^seconds=[0-9]+\.[0-9]$/seconds=T/' status)
	[ -n "$secs" ] && got=$(cat status)
	{ [ "$want" = "$got" ] && [ "$(tail -c 1 status | od -An -c | tr -d ' ')" = '\n' ]; } ||
		fail "status file: $(od -c status | head -12 | tr '\n' '|'), expected: $(printf '%s|' "$@")"
}

# counts SUMMARY: the status file's count lines for the summary line's
# counts "N blocks, N swept, N stopped, N failed, N left, N names found"
counts() {
	local b sw st fa le na
	read -r b _ sw _ st _ fa _ le _ na _ <<<"${1//,/}"
	printf '%s\n' "blocks=$b" "swept=$sw" "stopped=$st" "failed=$fa" "left=$le" "names=$na"
}

# Runs that print their summary line: the file holds its numbers and time,
# and names no cause but for a status of 1.  Each row: a name, the
# stand-in's cue, a command that sets the case up, the status, the
# summary's counts.
while IFS='|' read -r name cue setup want summary; do
	pcase "the status file of $name"
	list 10.1.2.0/24 10.1.3.0/24
	eval "$setup"
	# shellcheck disable=SC2086 # the cue is one word or none
	env $cue TMPDIR="$T/tmp" PATH="$T/bin:$PATH" "$PBSP" -j 2 --status-file status list >"$T/out" 2>"$T/err"
	rc=$?
	expect_status "$want"
	grep -qxE "ptr-block-sweep-parallel: $summary, [0-9]+\.[0-9] s" "$T/err" ||
		fail "no summary line $summary: $(tr '\n' '|' <"$T/err" | head -c 300)"
	mapfile -t lines < <(counts "$summary")
	expect_state "status=$want" "${lines[@]}" seconds=T
	[ "$(stat -c %a status)" = 644 ] || fail "the status file's mode is $(stat -c %a status), not 644"
	[ -z "$(find . -maxdepth 1 -name '.status.*')" ] || fail "left: $(find . -maxdepth 1 -name '.status.*')"
	expect_nothing_left
done <<'EOF2'
a finished run|DIGFAIL=||0|2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found
a run with a stopped block|DIGFAIL=10.1.3.17=9||2|2 blocks, 1 swept, 1 stopped, 0 failed, 0 left, 273 names found
a run with a failed block|DIGFAIL=|mkdir 010.001.003.0-24-inaddr.txt|3|2 blocks, 1 swept, 0 stopped, 1 failed, 0 left, 256 names found
a list without a block||printf '\n' >list|0|0 blocks, 0 swept, 0 stopped, 0 failed, 0 left, 0 names found
EOF2

# Ends before any lookup: the file holds the status, counts of nothing
# and the cause, the line the run ended with but for its prefix, a
# control byte in it as \DDD and a backslash as \\; for a list that the
# tool refuses the tool's own line, and refused=yes.  A usage error before
# the option cannot name the file, and leaves none.  Each row: a name, a
# command that sets the case up, the arguments (split at blanks, after
# printf's escapes), the status and the cause ("none": no file; @ the
# case's directory).
while IFS='|' read -r name setup args want cause; do
	pcase "the status file of $name"
	list 10.1.2.0/24
	eval "$setup"
	# shellcheck disable=SC2059 # the arguments' escapes
	IFS=' ' read -r -a argv <<<"$(printf -- "$args")"
	runpar "${argv[@]}"
	expect_status "$want"
	expect_lookups
	if [ "$cause" = none ]; then
		{ [ -e status ] || [ -L status ]; } && fail "a status file: $(head -c 200 status)"
		continue
	fi
	extra=()
	case $name in
	*refuses*) extra=(refused=yes) ;;
	esac
	expect_state "status=$want" blocks=0 swept=0 stopped=0 failed=0 left=0 names=0 seconds=T \
		"cause=${cause//@/$PWD}" ${extra[@]+"${extra[@]}"}
done <<'EOF2'
a list the tool refuses|list 10.1.2.0/24 bogus|--status-file status list|1|Expecting "24" after first first '/'. Exiting. p = 6 string = bogus
a list the tool refuses to open||--status-file=status nolist|1|Can't open nolist input file.
a usage error after the option||--status-file status -j 0 list|1|-j takes 1 to 999 jobs, not '0'
a usage error with a tab and a backslash||--status-file=status --x\tb\\ list|1|unknown option: --x\009b\\
a usage error before the option||--bogus --status-file status list|1|none
a run directory that is a link|mkdir "$T/elsewhere" && ln -s "$T/elsewhere" "$rundir"|--status-file status list|3|ptr-block-sweep-parallel.run in @ is a symbolic link: a run directory must be a directory of this user's alone
EOF2

# SIGTERM to the script while the first block's lookup waits and the
# second is in place: the file is the summary line's, what was left
# among it, with the signal's status and name
pcase "the status file of a run ended by SIGTERM"
list 10.1.2.0/24 10.1.3.0/24
DIGWAIT=10.1.2.5 WAITFOR="$T/waiting $T/run/010.001.003.0-24-inaddr.txt" signalled TERM script -j 2 --status-file status list
[ "$how" = "signal 15" ] || fail "the run ended by $how, not by SIGTERM"
grep -qxE 'ptr-block-sweep-parallel: 2 blocks, 1 swept, 0 stopped, 0 failed, 1 left, 256 names found, [0-9]+\.[0-9] s' "$T/err" ||
	fail "summary: $(tr '\n' '|' <"$T/err" | head -c 300)"
expect_state status=143 blocks=2 swept=1 stopped=0 failed=0 left=1 names=256 seconds=T signal=TERM
expect_nothing_left

# SIGTERM while the tool judges the list, which is a FIFO that a writer
# holds open: no summary line, nothing judged, the signal's status and name
pcase "the status file of a run ended by SIGTERM during its list check"
mkfifo list
(
	exec 3>list && : >"$T/waiting"
	i=0
	while [ ! -e "$T/ended" ] && [ $i -lt 1200 ]; do
		sleep 0.1
		i=$((i + 1))
	done
) &
writer=$!
signalled TERM script --status-file status list
: >"$T/ended"
wait "$writer"
[ "$how" = "signal 15" ] || fail "the run ended by $how, not by SIGTERM"
expect_quiet
expect_lookups
expect_state status=143 blocks=0 swept=0 stopped=0 failed=0 left=0 names=0 seconds=T signal=TERM
expect_nothing_left

# A status file that is a link: the link is replaced by the file, and what
# it pointed to is neither followed nor touched, in any directory
pcase "a status file that is a link to elsewhere"
list 10.1.2.0/24
mkdir "$T/elsewhere"
echo kept >"$T/elsewhere/target"
ln -s "$T/elsewhere/target" status
ln -s "$T/elsewhere/none" dangling
runpar --status-file status list
expect_status 0
expect_state status=0 blocks=1 swept=1 stopped=0 failed=0 left=0 names=256 seconds=T
[ "$(cat "$T/elsewhere/target")" = kept ] || fail "the link's target changed: $(head -c 100 "$T/elsewhere/target")"
runpar --status-file dangling list
{ [ -f dangling ] && [ ! -L dangling ]; } || fail "the dangling link was not replaced"
[ -e "$T/elsewhere/none" ] && fail "the dangling link was followed"
[ "$(ls -A "$T/elsewhere")" = target ] || fail "made in the link's directory: $(ls -A "$T/elsewhere")"

# The file is made with the mode 0644 leaves under the umask
pcase "the status file's mode under umask 077"
list 10.1.2.0/24
(umask 077 && runpar --status-file status list && exit "$rc")
rc=$?
expect_status 0
[ "$(stat -c %a status)" = 600 ] || fail "mode $(stat -c %a status), not 600"

# A status file that cannot be written is said on standard error, after
# what the run said; a status of 0 or 2 becomes 3, any other stays.  Each
# row: a name, the stand-in's cue, the list, the file, its status, then
# the lines of standard error before the message ("T s" the time), the
# message's reason.
while IFS='|' read -r name cue lines file want said why; do
	pcase "a status file that cannot be written: $name"
	# shellcheck disable=SC2086 # one line a word
	list $lines
	# shellcheck disable=SC2086 # the cue is one word or none
	env $cue TMPDIR="$T/tmp" PATH="$T/bin:$PATH" "$PBSP" --status-file "$file" list >"$T/out" 2>"$T/err"
	rc=$?
	expect_status "$want"
	IFS=';' read -r -a before <<<"$said"
	expect_errlines "${before[@]/#/ptr-block-sweep-parallel: }" "ptr-block-sweep-parallel: cannot write the status file $file: $why"
	[ -z "$(find "$T" -name '.status.*')" ] || fail "left: $(find "$T" -name '.status.*')"
done <<'EOF2'
a finished run|DIGFAIL=|10.1.2.0/24|none/status|3|1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found, T s|No such file or directory
a stopped run|DIGFAIL=10.1.2.17=9|10.1.2.0/24|none/status|3|1 blocks, 0 swept, 1 stopped, 0 failed, 0 left, 17 names found, T s;to go on: ptr-block-sweep-parallel --resume list|No such file or directory
a refused list, status 1|DIGFAIL=|bogus|none/status|1||No such file or directory
a file whose directory is a file|DIGFAIL=|10.1.2.0/24|list/status|3|1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found, T s|Not a directory
EOF2

# a directory that cannot be written: a read-only mount
pcase "a status file in a read-only directory"
if inmountns; then
	list 10.1.2.0/24
	mkdir ro
	nsrun 'mount --bind ro ro && mount -o remount,bind,ro ro' --status-file ro/status list
	expect_status 3
	expect_errlines "ptr-block-sweep-parallel: 1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found, T s" \
		"ptr-block-sweep-parallel: cannot write the status file ro/status: Read-only file system"
	[ -z "$(ls -A ro)" ] || fail "made in the read-only directory: $(ls -A ro)"
fi

finish
