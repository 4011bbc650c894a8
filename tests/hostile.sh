# The tool in a hostile setting: standard output that cannot be written,
# and what a parent leaves to it (signal settings, descriptors, standard
# input, a shell that cannot start).
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/lib.sh"

WRITEERROR='ptr-block-sweep: write error:'

# expect_err TEXT: standard error is exactly TEXT and a newline
expect_err() {
	printf '%s\n' "$1" >"$T/experr"
	cmp -s "$T/experr" "$T/err" || fail "standard error: $(head -c 300 "$T/err"), expected: $1"
}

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
expect_err "$WRITEERROR No space left on device"
expect_lookups
expect_files list

newcase "standard output closed: the list does not take its place"
list 10.1.2.0/24 10.1.3.0/24
cp list "$T/list.before"
PATH="$T/bin:$PATH" "$PBS" list >&- 2>"$T/err"
rc=$?
expect_status 1
expect_err "$WRITEERROR Bad file descriptor"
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
expect_err "$WRITEERROR Broken pipe"
expect_lookups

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
{ echo 10.1.2.0/24; sleep 1; echo 10.1.3.0/24; } | PATH="$T/bin:$PATH" "$PBS" /dev/stdin >"$T/out" 2>"$T/err"
rc=$?
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.1: exit status 1.\n$(ready 10.1.3 2)Lookups for 10.1.3.0/24 stopped at 10.1.3.1: exit status 1.\n"
expect_lookups 10.1.2.0 10.1.2.1 10.1.3.0 10.1.3.1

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
expect_err "$WRITEERROR No space left on device"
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

finish
