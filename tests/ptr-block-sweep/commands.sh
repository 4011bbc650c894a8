# The exact command lines that the tool hands to the shell, read from the
# shell's own execve calls.
. "$(dirname "$0")/../common/lib.sh"

if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
	skip "strace is missing or cannot trace here"
fi

newcase "the command lines of two blocks, the longest one among them"
list 10.1.2.0/24 223.255.255.0/24
# LeakSanitizer cannot work under a tracer
ASAN_OPTIONS=detect_leaks=0 PATH="$T/bin:$PATH" strace -f -qq -s 200 -e trace=execve -o "$T/trace" "$PBS" list >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_quiet
# the argument after "-c" of every shell the tool started, in order
sed -n 's/.*execve("\/bin\/sh", \["sh", "-c", "\(.*\)"\], .*/\1/p' "$T/trace" >"$T/commands"
{
	printf 'dig +short -x 10.1.2.0 > 010.001.002.0-24-inaddr.txt\\n\n'
	for i in $(seq 1 255); do printf 'dig +short -x 10.1.2.%d  >> 010.001.002.0-24-inaddr.txt\\n\n' "$i"; done
	printf 'dig +short -x 223.255.255.0 > 223.255.255.0-24-inaddr.txt\\n\n'
	for i in $(seq 1 255); do printf 'dig +short -x 223.255.255.%d  >> 223.255.255.0-24-inaddr.txt\\n\n' "$i"; done
} >"$T/want"
cmp -s "$T/want" "$T/commands" || fail "command lines differ: $(diff "$T/want" "$T/commands" | head -6 | tr '\n' ' ')"
longest=$(tail -n 1 "$T/commands")
# shellcheck disable=SC2059 # printf makes the line's \n escape the one character it stands for
[ "$(printf "$longest" | wc -c)" = 62 ] || fail "the longest command line is not 62 characters: $longest"

# Batch mode: the batch's dig is started by the tool itself, found on
# PATH, with no shell; only the host in doubt is asked again, through the
# shell, with the lookup's own command line.
newcase "batch mode: the batch's dig without a shell, the host in doubt through it"
list 10.1.2.0/24
ASAN_OPTIONS=detect_leaks=0 DIGLOST=10.1.2.6 PTR_BLOCK_SWEEP_BATCH=1 PATH="$T/bin:$PATH" \
	strace -f -qq -s 200 -e trace=execve -o "$T/trace" "$PBS" list >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_quiet
sed -n 's/.*execve("\/bin\/sh", \["sh", "-c", "\(.*\)"\], .*/\1/p' "$T/trace" >"$T/commands"
printf 'dig +short -x 10.1.2.6  >> 010.001.002.0-24-inaddr.txt\\n\n' >"$T/want"
cmp -s "$T/want" "$T/commands" || fail "command lines differ: $(diff "$T/want" "$T/commands" | head -6 | tr '\n' ' ')"
grep -c "execve(\"$T/bin/dig\", \[\"dig\", \"+short\", \"-f\", \"/dev/fd/[0-9]*\", \"+noshort\"" "$T/trace" | grep -qx 1 ||
	fail "the batch's dig was not started so: $(grep -m 2 'execve(' "$T/trace" | tr '\n' ' ' | head -c 400)"

# A message goes out in writes that each end at a line end, so that a
# reader of a pipe or of a log that other runs share never gets part of a
# line.  A rejected line's message holds the raw line: its own newline,
# or none, a NUL or a carriage return must not split the message.
while IFS='|' read -r what text; do
	newcase "every write of a rejected line ends at a line end: $what"
	printf '%b' "$text" >list
	DIGFAIL=10.1.2.0=1 ASAN_OPTIONS=detect_leaks=0 PATH="$T/bin:$PATH" \
		strace -qq -xx -s 1000 -e trace=write -o "$T/trace" "$PBS" list >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 1
	expect_quiet
	grep '^write(1, ' "$T/trace" >"$T/writes"
	[ -s "$T/writes" ] || fail "no write to standard output was seen: $(head -c 300 "$T/trace")"
	grep -v '\\x0a", [0-9]*) *= [0-9]*$' "$T/writes" >"$T/cut" && fail "writes that end mid-line: $(head -c 300 "$T/cut")"
	# what was written is what standard output holds
	sed 's/^write(1, "\(.*\)", [0-9]*) *= [0-9]*$/\1/' "$T/writes" | tr -d '\n' >"$T/hex"
	printf '%b' "$(cat "$T/hex")" | cmp -s - "$T/out" || fail "the writes are not standard output"
done <<'TABLE'
a line and its newline|10.1.2.1/24\n
a last line without a newline|10.1.2.0/2
a NUL in the line|x\0 10.1.2.1/24\n
a carriage return|10.1.2.1/24\r\n
after a block and a summary|10.1.2.0/24\n\n10.1.2.100/24\n
TABLE

casename="the whole test"
expect_alone
finish
