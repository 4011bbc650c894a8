# The list's judge that ptr-block-sweep-parallel links (listjudge.h), through
# a driver of judgelist() built for the test: each list of the table is
# judged by the driver and by the built tool itself, run as today's
# parallel script ran it to judge a list (an empty environment, a PATH on
# which no dig can be found, so that each block stops at its first
# lookup).  The driver's blocks are the "blocks" record that the script made
# of the tool's announcements and summaries, its output on a refusal the
# tool's from the refusal on, and on a list without blocks its summaries;
# it asks for no lookup, starts nothing and leaves every file as it was.
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
: "${JUDGE:?JUDGE must name the built judgelist driver}"
JUDGE=$(cd "$(dirname "$JUDGE")" && pwd)/$(basename "$JUDGE")
announce='Ready to perform 256 inverse address lookups for '

# toolsays DIR LIST: the tool's judgement of LIST in DIR, as the script
# took it: expected status in $T/want, blocks in $T/wantblocks, output in $T/wantout
toolsays() {
	local n
	(cd "$1" && exec timeout 60 env -i PATH=/dev/null "$PBS" "$2") >"$T/tool.out" 2>"$T/tool.err" </dev/null
	case $? in
	0 | 2)
		echo 0 >"$T/want"
		LC_ALL=C grep -a -v -e "^$announce" -e '^Lookups for ' "$T/tool.out" >"$T/wantout"
		;;
	1)
		echo 1 >"$T/want"
		n=$(LC_ALL=C grep -a -n -v -m 1 -e "^$announce" -e '^Lookups for ' -e '^Last line reached\.' "$T/tool.out" | cut -d: -f1)
		tail -n "+${n:-1}" "$T/tool.out" >"$T/wantout"
		;;
	*) echo "tool: $?" >"$T/want" ;;
	esac
	# the script's own making of its blocks record, from the tool's output
	LC_ALL=C awk -v announce="$announce" '
		index($0, announce) == 1 {
			b = substr($0, length(announce) + 1)
			sub(/ .*/, "", b)
			block[++n] = b
			after[n] = 0
			next
		}
		/^Last line reached\./ {
			if (n == 0)
				before++
			else
				after[n]++
		}
		END {
			for (i = 1; i <= n; i++) {
				split(block[i], o, ".")
				printf "%d\t%d\t%s\t%d\t%03d.%03d.%03d.0-24-inaddr.txt\n", i, i == 1 ? before : 0, block[i], after[i], o[1], o[2], o[3]
			}
		}' "$T/tool.out" >"$T/wantblocks"
	[ "$(cat "$T/want")" = 0 ] || : >"$T/wantblocks"
}

# snapshot: every file under the case's directory but a FIFO (its writer's), its kind, size
# and the times of its last change
snapshot() {
	find "$T/run" ! -type p -printf '%p %y %s %T@ %C@\n' | LC_ALL=C sort
}

# judgedby DIR LIST: the driver's judgement of LIST in DIR (a minute at
# most), run in /; with the stand-in dig first on PATH, it asked for no lookup, ran
# no program and changed no file
judgedby() {
	local before
	before=$(snapshot)
	# from another directory: the list is found relative to DIR alone
	(cd / && PATH="$T/bin:$PATH" exec timeout 60 strace -f -qq -e trace=execve -o "$T/trace" "$JUDGE" "$1" "$2") >"$T/out" 2>"$T/err" 3>"$T/blocks" </dev/null
	rc=$?
	[ "$before" = "$(snapshot)" ] || fail "the judge changed files: $(diff <(echo "$before") <(snapshot) | head -5)"
	[ "$(grep -c execve "$T/trace")" = 1 ] || fail "the judge ran a program: $(grep execve "$T/trace" | tail -n +2 | head -3)"
	expect_lookups
}

# sameastool DIR LIST: the driver's judgement is the tool's
sameastool() {
	toolsays "$1" "$2"
	expect_status "$(cat "$T/want")"
	cmp -s "$T/wantout" "$T/out" || fail "output differs from the tool's: $(diff <(od -c "$T/wantout") <(od -c "$T/out") | head -10)"
	cmp -s "$T/wantblocks" "$T/blocks" || fail "blocks differ from the tool's: $(diff "$T/wantblocks" "$T/blocks" | head -10)"
	expect_quiet
}

# judged DIR LIST: both
judged() {
	judgedby "$@"
	sameastool "$@"
}

if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
	skip "strace is missing or cannot trace here"
fi
# the leak check of a sanitizer build cannot run under strace
export ASAN_OPTIONS=detect_leaks=0

# A table of lists, each a printf format, the name it is given as and the
# directory (under the case's) in which it is judged.
while IFS='|' read -r what text name dir; do
	newcase "judged as the tool judges it: $what"
	mkdir -p "$T/run/$dir" "$T/run/sub"
	# shellcheck disable=SC2059 # the text is the format, for its escapes
	[ -z "$text" ] || printf "$text" >"$T/run/lists.txt"
	case $name in
	/*) name=$T/run$name ;;
	esac
	judged "$T/run/$dir" "$name"
done <<'TABLE'
no blocks, empty lines only|\n\n\n|lists.txt|.
empty lines around blocks|\n\n10.1.2.0/24\n\n\nroute 10.1.3.000/24 via gw\n10.1.4.0/24\n\n|lists.txt|.
a last line without its newline|10.1.2.0/24\n\n10.1.3.0/24|lists.txt|.
the same block twice|10.1.2.0/24\n10.1.2.0/24\n|lists.txt|.
a refused line after blocks and summaries|\n10.1.2.0/24\n\nnot a block\n10.1.3.0/24\n|lists.txt|.
a refused octet|10.1.2.0/24\n\n300.1.2.0/24\n|lists.txt|.
a refused line holding a NUL byte and a CR|\n10.1.2.0/24\n\n1.\x002.3\r/24\n|lists.txt|.
a line over the length limit|\n10.1.2.0/24\n\n%0210d.0/24\n|lists.txt|.
a list that does not exist||missing.txt|.
a directory as the list||sub|.
an absolute name|\n10.1.2.0/24\n|/lists.txt|a
a relative name with ../|\n10.1.2.0/24\n\n|../../lists.txt|a/b
a name through ./ and ../ that does not exist||./../missing.txt|a
TABLE

newcase "a list read through a FIFO, as the tool reads it"
mkfifo "$T/run/fifo"
printf '\n10.1.2.0/24\n\n10.1.3.0/24\n' >"$T/lines"
# a writer for the driver, then one for the tool, once the driver is done:
# a second writer there before the first reader saw the end would be read as well
timeout 60 cp "$T/lines" "$T/run/fifo" &
writer=$!
judgedby "$T/run" fifo
wait "$writer" || fail "the FIFO's writer for the judge failed"
timeout 60 cp "$T/lines" "$T/run/fifo" &
writer=$!
sameastool "$T/run" fifo
wait "$writer" || fail "the FIFO's writer for the tool failed"
[ "$(wc -l <"$T/blocks")" = 2 ] || fail "blocks: $(cat "$T/blocks")"
expect_alone

newcase "a refused line at the end of 65536 lines: only that line is the tool's message"
# 65535 blocks, in each of the forms the handler accepts, then a refused line
awk 'BEGIN {
	for (i = 0; i < 65535; i++) {
		a = int(i / 256); b = i % 256
		if (i % 3 == 0) printf "%d.%d.%d.0/24\n", 10, a, b
		else if (i % 3 == 1) printf "x 10.%d.%d.000/24 y\n", a, b
		else printf "10.%d.%d.00/24\n", a, b
	}
	print "10.255.255.0/25"
}' >"$T/run/lists.txt"
tail -n 1 "$T/run/lists.txt" >"$T/run/last.txt"
PATH="$T/bin:$PATH" timeout 60 "$JUDGE" "$T/run" lists.txt >"$T/out" 2>"$T/err" 3>"$T/blocks"
rc=$?
toolsays "$T/run" last.txt
expect_status 1
cmp -s "$T/wantout" "$T/out" || fail "output differs from the tool's for that line: $(od -c "$T/out" | head -5)"
[ -s "$T/blocks" ] && fail "blocks on a refusal: $(head -3 "$T/blocks")"
expect_lookups
expect_quiet

newcase "65535 blocks: every one in the list's order, as the tool announces them"
head -n 65535 "$T/../case$((caseno - 1))/run/lists.txt" >list
PATH="$T/bin:$PATH" timeout 60 "$JUDGE" . list >"$T/out" 2>"$T/err" 3>"$T/blocks"
rc=$?
expect_status 0
expect_out ''
awk 'BEGIN {
	for (i = 0; i < 65535; i++)
		printf "%d\t0\t10.%d.%d.0/24\t0\t010.%03d.%03d.0-24-inaddr.txt\n", i + 1, int(i / 256), i % 256, int(i / 256), i % 256
}' >"$T/wantblocks"
cmp -s "$T/wantblocks" "$T/blocks" || fail "blocks: $(diff "$T/wantblocks" "$T/blocks" | head -5)"
# the tool's own announcements of the first two lines and the last
{ head -n 2 list && tail -n 1 list; } >"$T/run/three"
toolsays "$T/run" three
sed -n '1p;2p;$p' "$T/blocks" | cut -f 3,5 >"$T/got"
cut -f 3,5 "$T/wantblocks" | cmp -s - "$T/got" || fail "the tool announces $(cut -f 3 "$T/wantblocks" | tr '\n' ' '), the judge $(cut -f 1 "$T/got" | tr '\n' ' ')"
expect_lookups
expect_quiet

finish
