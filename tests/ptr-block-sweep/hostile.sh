# The tool in a hostile setting: standard output that cannot be written,
# and what a parent leaves to it (signal settings, descriptors, standard
# input, a shell that cannot start).
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/../common/lib.sh"

WRITEERROR='ptr-block-sweep: write error:'

# ignoring "SIG ..." ARG...: the tool run with those signals ignored, as a
# parent that ignores them leaves it
ignoring() {
	PATH="$T/bin:$PATH" perl -e '$SIG{$_} = "IGNORE" for split " ", shift; exec @ARGV or exit 126' \
		"$1" "$PBS" "${@:2}" >"$T/out" 2>"$T/err"
	rc=$?
}

# The messages are the run's only record: a run that lost one has failed,
# and it stops before the next lookup.
newcase "standard output on a full device"
list 10.1.2.0/24 10.1.3.0/24
PATH="$T/bin:$PATH" "$PBS" list >/dev/full 2>"$T/err"
rc=$?
expect_status 1
expect_errline "$WRITEERROR No space left on device"
expect_lookups
expect_files list

newcase "standard output closed: the list does not take its place"
list 10.1.2.0/24 10.1.3.0/24
cp list "$T/list.before"
PATH="$T/bin:$PATH" "$PBS" list >&- 2>"$T/err"
rc=$?
expect_status 1
expect_errline "$WRITEERROR Bad file descriptor"
expect_lookups
expect_files list
cmp -s list "$T/list.before" || fail "the list was changed"

newcase "a pipe whose reader has gone, SIGPIPE ignored"
list 10.1.2.0/24 10.1.3.0/24
PATH="$T/bin:$PATH" perl -e '
	pipe(my $r, my $w) or die "pipe: $!";
	close $r;
	open STDOUT, ">&", $w or die;
	$SIG{PIPE} = "IGNORE";
	exec @ARGV or exit 126;
' "$PBS" list 2>"$T/err"
rc=$?
expect_status 1
expect_errline "$WRITEERROR Broken pipe"
expect_lookups

# The last message of a run is checked as much as the first: the usage
# text, the open and range errors, the summary, and a run that has nothing
# to say but was started with standard output closed.
while IFS='|' read -r what output text args; do
	newcase "$what, standard output $output"
	printf '%b' "$text" >list
	# shellcheck disable=SC2086 # no argument or one
	if [ "$output" = closed ]; then
		PATH="$T/bin:$PATH" "$PBS" $args >&- 2>"$T/err"
		rc=$?
		expect_errline "$WRITEERROR Bad file descriptor"
	else
		PATH="$T/bin:$PATH" "$PBS" $args >/dev/full 2>"$T/err"
		rc=$?
		expect_errline "$WRITEERROR No space left on device"
	fi
	expect_status 1
	expect_lookups
	expect_files list
done <<'TABLE'
an empty list|closed||list
a list that cannot be opened|on a full device||nosuchlist
a range error|on a full device|224.0.0.0/24\n|list
a list of one empty line|on a full device|\n|list
the usage text|on a full device||
TABLE

# A perl program that runs @ARGV with its standard output on a pipe whose
# reader takes the first line into $T/out and goes, then creates $T/go;
# SIGPIPE is ignored, so a later write fails with EPIPE.
# shellcheck disable=SC2016 # a perl program, which expands its own variables
lostreader='
	pipe(my $r, my $w) or die "pipe: $!";
	my $reader = fork // die "fork: $!";
	if ($reader == 0) {
		close $w;
		my $line = <$r>;
		open my $out, ">", "$ENV{T}/out" or die;
		print $out $line;
		close $out;
		close $r;
		open my $go, ">", "$ENV{T}/go" or die;
		exit 0;
	}
	close $r;
	open STDOUT, ">&", $w or die;
	close $w;
	$SIG{PIPE} = "IGNORE";
	exec @ARGV or exit 126;
'

newcase "a stop message to a pipe whose reader has gone, SIGPIPE ignored"
list 10.1.2.0/24
# the reader takes the announcement and goes; then the lookup fails
DIGHOLD=10.1.2.0 DIGFAIL=10.1.2.0=5 PATH="$T/bin:$PATH" perl -e "$lostreader" "$PBS" list 2>"$T/err"
rc=$?
expect_status 1
expect_errline "$WRITEERROR Broken pipe"
expect_out "$(ready 10.1.2 1)"
expect_lookups 10.1.2.0

# Whatever the parent set up, the tool waits for its own lookups.
newcase "a parent that ignores SIGCHLD"
list 10.1.2.0/24
ignoring CHLD list
expect_status 0
expect_out "$(ready 10.1.2 1)"
expect_quiet
expect_lookups $(hosts 256 10.1.2)
printf 'name-for-10.1.2.%d.\n' $(seq 0 255) >"$T/want"
cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "result file differs: $(diff "$T/want" 010.001.002.0-24-inaddr.txt | head -4)"

newcase "no lookup inherits the list's descriptor"
list 10.1.2.0/24
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
for fd in /proc/$$/fd/*; do readlink "$fd"; done >>"$T/fds"
[ "$3" = 10.1.2.1 ] && exit 1
echo "name-for-$3."
DIG
runtool list
expect_status 2
expect_lookups 10.1.2.0 10.1.2.1
grep -qx "$T/run/list" "$T/fds" && fail "a lookup held the list open: $(sort -u "$T/fds" | tr '\n' ' ')"
grep -qx "$T/fds" "$T/fds" || fail "the stand-in's descriptors were not seen: $(cat "$T/fds")"

newcase "a lookup that reads its standard input leaves a list on standard input alone"
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
cat >/dev/null
[ "$3" = 10.1.2.1 ] || [ "$3" = 10.1.3.1 ] && exit 1
echo "name-for-$3."
DIG
# the second line comes after the first lookup has started
{
	echo 10.1.2.0/24
	for _ in $(seq 2400); do
		[ -s "$T/dig.log" ] && break
		sleep 0.05
	done
	echo 10.1.3.0/24
} | PATH="$T/bin:$PATH" "$PBS" /dev/stdin >"$T/out" 2>"$T/err"
rc=$?
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.1: exit status 1.\n$(ready 10.1.3 2)Lookups for 10.1.3.0/24 stopped at 10.1.3.1: exit status 1.\n"
expect_lookups 10.1.2.0 10.1.2.1 10.1.3.0 10.1.3.1

# Whatever takes the result file's place during a lookup, the check of
# what the file shows after it does not wait on it: a FIFO has no writer.
newcase "a FIFO in the result file's place after a lookup"
list 10.1.2.0/24
DIGHOLD=10.1.2.255 PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err" &
tool=$!
for _ in $(seq 2400); do
	[ -e "$T/waiting" ] && break
	sleep 0.05
done
rm 010.001.002.0-24-inaddr.txt
mkfifo 010.001.002.0-24-inaddr.txt
: >"$T/go"
for _ in $(seq 600); do
	running "$tool" || break
	sleep 0.05
done
if running "$tool"; then
	fail "the tool hangs on the FIFO"
	kill -KILL "$tool"
fi
wait "$tool"
rc=$?
expect_status 0
expect_out "$(ready 10.1.2 1)"
expect_quiet
expect_lookups $(hosts 256 10.1.2)

# Last, as they may be skipped: cases in a private mount namespace.
mountns=()
if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
	mountns=(unshare -m --propagation private)
elif unshare -rm --propagation private true 2>/dev/null; then
	mountns=(unshare -rm --propagation private)
fi

newcase "the run's log fills its file system: the run stops at the lost message"
# sixty blocks, each stopped at host 0: two messages a block, 8 kB in all
blocks=$(seq 0 59)
list $(for b in $blocks; do echo "10.1.$b.0/24"; done)
fails=$(for b in $blocks; do echo "10.1.$b.0=1"; done)
for b in $blocks; do
	# shellcheck disable=SC2059 # ready gives a printf format
	printf "$(ready "10.1.$b" $((b + 1)))"
	printf 'Lookups for 10.1.%d.0/24 stopped at 10.1.%d.0: exit status 1.\n' "$b" "$b"
done >"$T/full"
mkdir "$T/small"
[ ${#mountns[@]} -gt 0 ] || skip "no private mount namespace here"
# shellcheck disable=SC2016 # expanded by the bash in the namespace
DIGFAIL=$fails "${mountns[@]}" bash -c '
	mount -t tmpfs -o size=4k pbs-small "$T/small" || exit 99
	PATH="$T/bin:$PATH" "$PBS" list >"$T/small/out" 2>"$T/err"
	rc=$?
	cp "$T/small/out" "$T/out"
	exit $rc
'
rc=$?
[ "$rc" = 99 ] && skip "no tmpfs can be mounted in a private mount namespace here"
expect_status 1
expect_errline "$WRITEERROR No space left on device"
size=$(wc -c <"$T/out")
{ [ "$size" -gt 0 ] && [ "$size" -lt "$(wc -c <"$T/full")" ] && cmp -s -n "$size" "$T/out" "$T/full"; } ||
	fail "the log is not the start of the run's messages: $(tail -c 100 "$T/out")"
# a lookup for every block whose announcement was written whole, and no more
n=$(head -n "$(tr -cd '\n' <"$T/out" | wc -c)" "$T/out" | grep -c '^Ready')
expect_lookups $(for ((b = 0; b < n; b++)); do echo "10.1.$b.0"; done)

# /bin/sh made unexecutable, so that no shell can be started.
newcase "the shell cannot be started: every block stops at host 0 with status 127"
list 10.1.2.0/24 "" 223.255.255.0/24
: >"$T/nosh"
chmod 644 "$T/nosh"
[ ${#mountns[@]} -gt 0 ] || skip "no private mount namespace here"
# shellcheck disable=SC2016 # expanded by the bash in the namespace
"${mountns[@]}" bash -c '
	mount --bind "$T/nosh" /bin/sh || exit 99
	PATH="$T/bin:$PATH" exec "$PBS" list >"$T/out" 2>"$T/err"
'
rc=$?
[ "$rc" = 99 ] && skip "/bin/sh cannot be covered in a private mount namespace here"
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.0: exit status 127.\nLast line reached.  1 prefix lines found \n$(ready 223.255.255 2)Lookups for 223.255.255.0/24 stopped at 223.255.255.0: exit status 127.\n"
expect_quiet
expect_lookups
expect_files list

# bash as /bin/sh runs the command line's dig in the shell's place and,
# unlike dash, keeps the signal mask it was started with: a lookup started
# with the signals that end the run blocked would outlive the run and
# answer into the result file afterwards.  The stand-in notes the mask it
# started with in $T/masks, read without a fork, since bash blocks SIGINT
# while it waits for a command substitution.
while read -r sig num blocked; do
	newcase "bash as /bin/sh: SIG$sig to the tool alone during a lookup leaves no later answer${blocked:+, $blocked blocked at start}"
	list 10.1.2.0/24 10.1.3.0/24
	mv "$T/bin/dig" "$T/bin/dig.held"
	# one read of the whole status: /proc files read in pieces may shift
	# between the reads
	cat >"$T/bin/dig" <<'DIG'
#!/bin/bash
IFS= read -r -d '' status </proc/$$/status
mask=${status#*SigBlk:}
mask=${mask%%$'\n'*}
echo ${mask} >>"$T/masks"
exec "$T/bin/dig.held" "$@"
DIG
	chmod +x "$T/bin/dig"
	[ ${#mountns[@]} -gt 0 ] || skip "no private mount namespace here"
	# shellcheck disable=SC2016 # the script expands its own arguments
	DIGHOLD=10.1.2.5 KILLSIG=$sig KILLTOOL=1 BLOCKED=$blocked \
		ingroupof "${mountns[@]}" bash -c 'mount --bind /bin/bash /bin/sh || exit 99; exec "$@"' bash "$PBS" list
	[ "$how" = "exit 99" ] && skip "/bin/sh cannot be covered in a private mount namespace here"
	[ "$how" = "signal $num" ] || fail "the tool ended by $how, not by SIG$sig"
	expect_gone
	expect_out "$(ready 10.1.2 1)"
	# shellcheck disable=SC2046 # one address a word
	expect_lookups $(hosts 6 10.1.2)
	printf 'name-for-10.1.2.%d.\n' 0 1 2 3 4 >"$T/want"
	cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "result file: $(tr '\n' ' ' <010.001.002.0-24-inaddr.txt)"
	# SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGTSTP
	blockedmasks=$(while read -r mask; do (((0x$mask & 0x84007) == 0)) || echo "$mask"; done <"$T/masks" | sort -u)
	[ -z "$blockedmasks" ] || fail "lookups started with signals blocked: SigBlk $blockedmasks"
	[ "$(wc -l <"$T/masks")" = 6 ] || fail "the masks of the lookups were not all seen: $(wc -l <"$T/masks") lines: $(tr '\n' ' ' <"$T/masks")"
done <<'TABLE'
TERM 15
HUP 1
TERM 15 TERM INT HUP
HUP 1 TERM INT HUP
TABLE

# A full file system under the result files.  dig ignores its own write
# errors and exits 0; so does this stand-in, which also keeps every answer
# it meant to write in $T/intended.  On cue it pads the result file with a
# long name to PADSHORT bytes short of a page's end (PADAT=ADDR), fills
# the file system (FILLAT=ADDR) before it answers, and frees it again right
# after (FREEAFTER=1).  PREFILL=1 fills it before the run.  The run must
# fail with status 3 and the cause, and end before the next block's host 0
# could empty that block's old result file.
page=$(getconf PAGESIZE)
while IFS='|' read -r what cues lookups size message; do
	newcase "a full file system: $what"
	list 10.1.2.0/24 10.1.3.0/24
	mkdir "$T/small" "$T/after"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
addr=$3
answer="name-for-$addr."
if [ "$addr" = "${PADAT:-}" ]; then
	size=$(stat -L -c %s /proc/$$/fd/1)
	answer=$(head -c $((page - PADSHORT - size - 1)) /dev/zero | tr '\0' x)
fi
[ "$addr" = "${FILLAT:-}" ] && cat /dev/zero >"$T/small/filler" 2>/dev/null
printf '%s\n' "$answer" >>"$T/intended"
printf '%s\n' "$answer" 2>/dev/null
[ "$addr" = "${FILLAT:-}" ] && [ -n "${FREEAFTER:-}" ] && rm "$T/small/filler"
exit 0
DIG
	[ ${#mountns[@]} -gt 0 ] || skip "no private mount namespace here"
	# shellcheck disable=SC2086,SC2016 # the cues are words of the form VAR=VALUE; the script expands its own variables
	env page="$page" $cues "${mountns[@]}" bash -c '
		mount -t tmpfs -o size=64k pbs-full "$T/small" || exit 99
		cd "$T/small" || exit 99
		echo "an old answer of 10.1.2" >010.001.002.0-24-inaddr.txt
		echo "an old answer of 10.1.3" >010.001.003.0-24-inaddr.txt
		[ -n "${PREFILL:-}" ] && cat /dev/zero >filler 2>/dev/null
		PATH="$T/bin:$PATH" "$PBS" "$T/run/list" >"$T/out" 2>"$T/err"
		rc=$?
		rm -f filler
		cp -p ./* "$T/after/"
		exit $rc
	'
	rc=$?
	[ "$rc" = 99 ] && skip "no tmpfs can be mounted in a private mount namespace here"
	expect_status 3
	expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 $message.\n"
	expect_quiet
	# shellcheck disable=SC2086 # one address a word
	expect_lookups $lookups
	cd "$T/after" || exit 1
	expect_files 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt
	[ "$(cat 010.001.003.0-24-inaddr.txt)" = "an old answer of 10.1.3" ] || fail "the next block's old result file was changed"
	if [ "$size" = old ]; then
		[ "$(cat 010.001.002.0-24-inaddr.txt)" = "an old answer of 10.1.2" ] || fail "the old result file was changed"
	else
		# what fitted of the answers, and nothing else
		got=$(wc -c <010.001.002.0-24-inaddr.txt)
		[ "$got" = "${size/page/$page}" ] || fail "the result file holds $got bytes, expected ${size/page/$page}"
		cmp -s -n "$got" 010.001.002.0-24-inaddr.txt "$T/intended" || fail "the result file is not the start of the answers"
	fi
	cd "$T/run" || exit 1
done <<'TABLE'
an answer cut mid-line, the file system still full|PADAT=10.1.2.2 PADSHORT=10 FILLAT=10.1.2.3|10.1.2.0 10.1.2.1 10.1.2.2 10.1.2.3|page|stopped at 10.1.2.3: no space left on device
an answer cut mid-line, space freed right after|PADAT=10.1.2.2 PADSHORT=10 FILLAT=10.1.2.3 FREEAFTER=1|10.1.2.0 10.1.2.1 10.1.2.2 10.1.2.3|page|stopped at 10.1.2.3: result file cut mid-line
an answer lost whole, the file at a page's end|PADAT=10.1.2.2 PADSHORT=0 FILLAT=10.1.2.3|10.1.2.0 10.1.2.1 10.1.2.2 10.1.2.3|page|stopped at 10.1.2.3: no space left on device
the answer of host 0 lost whole|FILLAT=10.1.2.0|10.1.2.0|0|stopped at 10.1.2.0: no space left on device
full before the block starts, the old result file kept|PREFILL=1||old|not started: no space left on device
TABLE

# Read-only, a full file system is no lack of space: the shell cannot
# create the result file, and its status is what stops each block.  The
# remount comes before the run, since a lookup's open result file keeps
# the kernel from making the file system read-only under it; it makes the
# mount read-only (bind), which needs no file system options, since those
# name owners that a user namespace inside another may not map.
newcase "a full file system remounted read-only: the shell's failure, at each block"
list 10.1.2.0/24 10.1.3.0/24
mkdir "$T/small"
[ ${#mountns[@]} -gt 0 ] || skip "no private mount namespace here"
# shellcheck disable=SC2016 # the script expands its own variables
"${mountns[@]}" bash -c '
	mount -t tmpfs -o size=64k pbs-full "$T/small" || exit 99
	cd "$T/small" || exit 99
	cat /dev/zero >filler 2>/dev/null
	mount -o remount,bind,ro "$T/small" || exit 98
	PATH="$T/bin:$PATH" exec "$PBS" "$T/run/list" >"$T/out" 2>"$T/err"
'
rc=$?
[ "$rc" = 99 ] && skip "no tmpfs can be mounted in a private mount namespace here"
[ "$rc" = 98 ] && skip "no tmpfs can be remounted read-only in a private mount namespace here"
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.0: exit status 2.\n$(ready 10.1.3 2)Lookups for 10.1.3.0/24 stopped at 10.1.3.0: exit status 2.\n"
# the shell's own complaint, once a block
{ [ "$(grep -c 'inaddr\.txt: Read-only file system$' "$T/err")" = 2 ] && [ "$(wc -l <"$T/err")" = 2 ]; } ||
	fail "standard error: $(head -c 300 "$T/err")"
expect_lookups

newcase "a full file system, and the message that says so lost to a pipe whose reader has gone"
list 10.1.2.0/24
mkdir "$T/small"
# the reader takes the announcement and goes; then the lookup fills the file system
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
i=0
while [ ! -e "$T/go" ]; do
	[ $i -ge 2400 ] && { echo "held for two minutes" >>"$T/dig.log"; exit 1; }
	sleep 0.05
	i=$((i + 1))
done
cat /dev/zero >"$T/small/filler" 2>/dev/null
printf 'name-for-%s.\n' "$3" 2>/dev/null
exit 0
DIG
[ ${#mountns[@]} -gt 0 ] || skip "no private mount namespace here"
# shellcheck disable=SC2016 # the script expands its own variables
LOSTREADER=$lostreader "${mountns[@]}" bash -c '
	mount -t tmpfs -o size=64k pbs-full "$T/small" || exit 99
	cd "$T/small" || exit 99
	PATH="$T/bin:$PATH" exec perl -e "$LOSTREADER" "$PBS" "$T/run/list" 2>"$T/err"
'
rc=$?
[ "$rc" = 99 ] && skip "no tmpfs can be mounted in a private mount namespace here"
expect_status 3
expect_errline "$WRITEERROR Broken pipe"
expect_out "$(ready 10.1.2 1)"
expect_lookups 10.1.2.0

casename="the whole test"
expect_alone
finish
