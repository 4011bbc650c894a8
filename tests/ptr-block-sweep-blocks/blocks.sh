# ptr-block-sweep-blocks: the blocks of prefixes given as arguments and on
# standard input, refused prefixes, the options, and its list as the tool
# takes it.
. "$(dirname "$0")/../common/lib.sh"
: "${PBSB:?PBSB must name the built ptr-block-sweep-blocks}"
me=ptr-block-sweep-blocks

usage='Usage: ptr-block-sweep-blocks [PREFIX...]
  Prints the /24 blocks of each IPv4 prefix (A.B.C.D/LENGTH, LENGTH 8 to 32)
  as the lines of a list for ptr-block-sweep, in address order, each once.
  - or no PREFIX: the prefixes on standard input, one a line.
  --help     print this text
  --version  print the version
Exit status 0; 1 when a prefix was refused; 2 for trouble.'
version=$(sed -n 's/^project(ptr-block-sweep VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# runblocks ARG...: the command, with standard input from $T/in (empty
# unless written); sets rc, its output in $T/out and $T/err
runblocks() {
	[ -e "$T/in" ] || : >"$T/in"
	timeout 120 "$PBSB" "$@" <"$T/in" >"$T/out" 2>"$T/err"
	rc=$?
}

# blocks B.C N: the N blocks from B.C.0.0/24 up, as the command prints them
blocks() {
	local i
	for ((i = 0; i < $2; i++)); do printf '%s.%d.0/24\\n' "$1" "$i"; done
}

# A table of cases, one a line: STATUS, what standard output holds and
# what standard error holds (printf escapes, "-" for nothing), then the
# arguments, each one a field; fields are separated by " | ".
newcase "the table of prefixes given as arguments"
while IFS= read -r row; do
	[ -z "$row" ] && continue
	mapfile -t fields < <(printf '%s\n' "$row" | sed 's/ | /\n/g')
	status=${fields[0]} out=${fields[1]} err=${fields[2]}
	args=("${fields[@]:3}")
	[ "$out" = - ] && out=
	[ "$err" = - ] && err=
	out=${out//@16@/$(blocks 10.1 256)}
	runblocks "${args[@]}"
	# shellcheck disable=SC2059 # the table's texts are printf formats
	{ printf "$out" >"$T/expected" && printf "$err" >"$T/experr"; }
	if [ "$rc" != "$status" ] || ! cmp -s "$T/expected" "$T/out" || ! cmp -s "$T/experr" "$T/err"; then
		fail "${args[*]}: status $rc (expected $status), output $(head -c 200 "$T/out"), error $(head -c 300 "$T/err")"
	fi
done <<'TABLE'
0 | @16@ | - | 10.1.0.0/16
0 | 192.0.2.0/24\n192.0.3.0/24\n | - | 192.0.2.0/23
0 | 192.0.2.0/24\n | - | 192.0.2.128/25
0 | 192.0.2.0/24\n | - | 192.0.2.77/32
0 | 10.1.252.0/24\n10.1.253.0/24\n10.1.254.0/24\n10.1.255.0/24\n | - | 10.1.255.255/22
0 | 10.1.2.0/24\n | - | 010.001.002.000/24
0 | 10.1.2.0/24\n | - |   10.1.2.0/24	
0 | 192.0.2.0/24\n192.0.3.0/24\n198.51.100.0/24\n | - | 198.51.100.0/24 | 192.0.2.64/26 | 192.0.2.0/23 | 192.0.2.0/24
0 | @16@ | - | 10.1.2.0/24 | 10.1.0.0/16 | 10.1.255.0/24
0 | 223.255.255.0/24\n | - | 223.255.255.255/32
1 | - | ptr-block-sweep-blocks: 10.1.2.3/33: a prefix length above 32\n | 10.1.2.3/33
1 | - | ptr-block-sweep-blocks: banana: not an IPv4 prefix (A.B.C.D/LENGTH)\n | banana
1 | - | ptr-block-sweep-blocks: 10.1.2/24: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2/24
1 | - | ptr-block-sweep-blocks: 10.1.2.3.4/24: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.3.4/24
1 | - | ptr-block-sweep-blocks: 10.1.2.0: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0
1 | - | ptr-block-sweep-blocks: 10.1.2.0/: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0/
1 | - | ptr-block-sweep-blocks: 10.1.2.0/024: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0/024
1 | - | ptr-block-sweep-blocks: 10.1.2.0/24x: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0/24x
1 | - | ptr-block-sweep-blocks: 10.1.2.0 /24: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0 /24
1 | - | ptr-block-sweep-blocks: +1.2.3.0/24: not an IPv4 prefix (A.B.C.D/LENGTH)\n | +1.2.3.0/24
1 | - | ptr-block-sweep-blocks: 1.2.3.0/+8: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 1.2.3.0/+8
1 | - | ptr-block-sweep-blocks: 1000.1.2.0/24: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 1000.1.2.0/24
1 | - | ptr-block-sweep-blocks: 10.1.256.0/24: an octet above 255\n | 10.1.256.0/24
1 | - | ptr-block-sweep-blocks: 224.0.0.0/8: a first octet above 223, where ptr-block-sweep sweeps nothing\n | 224.0.0.0/8
1 | - | ptr-block-sweep-blocks: 255.255.255.255/32: a first octet above 223, where ptr-block-sweep sweeps nothing\n | 255.255.255.255/32
1 | - | ptr-block-sweep-blocks: 10.0.0.0/7: a prefix shorter than /8: give its /8s one by one\n | 10.0.0.0/7
1 | - | ptr-block-sweep-blocks: 0.0.0.0/0: a prefix shorter than /8: give its /8s one by one\n | 0.0.0.0/0
1 | - | ptr-block-sweep-blocks: 10.1.2.0\\011/24: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0	/24
1 | - | ptr-block-sweep-blocks: 10.1.2.0/24\\033[2J: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0/24[2J
1 | - | ptr-block-sweep-blocks: 10.1.2.0/2\\1344: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0/2\4
1 | - | ptr-block-sweep-blocks: 10.1.2.0/24\\303\\251: not an IPv4 prefix (A.B.C.D/LENGTH)\n | 10.1.2.0/24é
1 | - | ptr-block-sweep-blocks: "": not an IPv4 prefix (A.B.C.D/LENGTH)\n | 
1 | - | ptr-block-sweep-blocks: -x: not an IPv4 prefix (A.B.C.D/LENGTH)\n | -- | -x
1 | 10.1.2.0/24\n198.51.100.0/24\n | ptr-block-sweep-blocks: banana: not an IPv4 prefix (A.B.C.D/LENGTH)\nptr-block-sweep-blocks: 300.1.2.0/24: an octet above 255\n | 198.51.100.0/24 | banana | 10.1.2.0/24 | 300.1.2.0/24
TABLE

newcase "a /8 is 65536 blocks, written in few large writes"
runblocks 10.0.0.0/8
expect_status 0
[ "$(wc -l <"$T/out")" = 65536 ] || fail "$(wc -l <"$T/out") lines"
[ "$(sed -n '1p;256p;257p;65536p' "$T/out" | tr '\n' ' ')" = "10.0.0.0/24 10.0.255.0/24 10.1.0.0/24 10.255.255.0/24 " ] ||
	fail "the lines: $(sed -n '1p;256p;257p;65536p' "$T/out" | tr '\n' ' ')"
[ "$(sort -u "$T/out" | wc -l)" = 65536 ] || fail "a block printed twice"
expect_stderr ''
# every block its own write would be 65536 writes, and seconds on a busy machine
# (the leak check of a sanitizer build cannot run under strace)
if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
	ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=write -o "$T/trace" "$PBSB" 0.0.0.0/8 223.0.0.0/8 >"$T/out" 2>"$T/err" ||
		fail "strace: status $?: $(head -c 300 "$T/err")"
	[ "$(wc -l <"$T/out")" = 131072 ] || fail "$(wc -l <"$T/out") lines of two /8s"
	writes=$(grep -c '^[0-9]* *write(1,' "$T/trace")
	[ "$writes" -le 64 ] || fail "$writes writes for two /8s"
else
	# the rest of the test runs all the same; in CI the count is wanted
	[ "${CI:-}" = true ] && fail "needed in CI: strace, which is missing or cannot trace here"
	echo "(strace is missing or cannot trace here: the writes are not counted)"
fi

newcase "prefixes on standard input: no argument, -, and - among arguments"
printf '# the lab\n\n  \t\n 10.9.0.0/23 \r\n\t# not this one\n10.1.2.0/24\n' >"$T/in"
for args in '' '-' '- -'; do
	# shellcheck disable=SC2086 # one word per argument
	runblocks $args
	expect_status 0
	expect_out '10.1.2.0/24\n10.9.0.0/24\n10.9.1.0/24\n'
	expect_stderr ''
done
runblocks 192.0.2.0/24 - 10.0.0.0/24
expect_status 0
expect_out '10.0.0.0/24\n10.1.2.0/24\n10.9.0.0/24\n10.9.1.0/24\n192.0.2.0/24\n'
# a last line without its newline is a line
printf '10.1.2.0/24\n10.1.3.0/24' >"$T/in"
runblocks
expect_status 0
expect_out '10.1.2.0/24\n10.1.3.0/24\n'

newcase "a refused line on standard input is named with its number; the others are printed"
printf '10.1.2.0/24\n\nbanana\n10.1.0.0/16 core\n10.1.3.0/24\n' >"$T/in"
runblocks
expect_status 1
expect_out '10.1.2.0/24\n10.1.3.0/24\n'
expect_stderr "$me: standard input, line 3: banana: not an IPv4 prefix (A.B.C.D/LENGTH)\n$me: standard input, line 4: 10.1.0.0/16 core: not an IPv4 prefix (A.B.C.D/LENGTH)\n"
# a NUL byte is a character of its line
printf '10.1.2.0/24\0\n10.1.4.0/24\n' >"$T/in"
runblocks
expect_status 1
expect_out '10.1.4.0/24\n'
expect_stderr "$me: standard input, line 1: 10.1.2.0/24\\\\000: not an IPv4 prefix (A.B.C.D/LENGTH)\n"

newcase "a line too long for a prefix, however long, is one line of a bounded length"
{ printf '10.1.2.0/24\n'; printf '%0150d\n' 0; printf '10.1.3.0/24\n'; } >"$T/in"
runblocks
expect_status 1
expect_out '10.1.2.0/24\n10.1.3.0/24\n'
expect_stderr "$me: standard input, line 2: $(printf '%060d' 0)...: a line too long for a prefix\n"
# 64 MiB without a newline; where the build can run within a memory
# limit (not under the sanitizers), in less memory than the line
head -c 67108864 /dev/zero >"$T/in"
if (ulimit -v 40000 && "$PBSB" --help >/dev/null) 2>/dev/null; then
	(ulimit -v 40000 && exec timeout 120 "$PBSB" <"$T/in" >"$T/out" 2>"$T/err")
	rc=$?
else
	runblocks
fi
expect_status 1
expect_out ''
expect_stderr "$me: standard input, line 1: $(printf '\\\\000%.0s' $(seq 60))...: a line too long for a prefix\n"

newcase "the options: --help and --version wherever they stand, an unknown option named"
for args in '--help' '10.1.2.0/24 --help banana' '--version' 'banana --version'; do
	# shellcheck disable=SC2086 # one word per argument
	runblocks $args
	expect_status 0
	case $args in
	*help*) [ "$(cat "$T/out")" = "$usage" ] || fail "$args: $(cat "$T/out")" ;;
	*) expect_out "$me $version\\n" ;;
	esac
	expect_stderr ''
done
for opt in -x --bogus -h -8 -version; do
	runblocks 10.1.2.0/24 "$opt"
	expect_status 2
	expect_out ''
	[ "$(cat "$T/err")" = "$me: unknown option $opt
$usage" ] || fail "$opt: standard error: $(cat "$T/err")"
done

newcase "trouble: input that cannot be read, output that cannot be written"
timeout 120 "$PBSB" <"$T" >"$T/out" 2>"$T/err"
rc=$?
expect_status 2
expect_out ''
expect_stderr "$me: cannot read standard input: Is a directory\n"
for args in 10.0.0.0/8 --help --version; do
	timeout 120 "$PBSB" "$args" >/dev/full 2>"$T/err"
	rc=$?
	expect_status 2
	expect_stderr "$me: write error: No space left on device\n"
done

newcase "the list it prints is a list that ptr-block-sweep sweeps"
"$PBSB" 10.1.2.0/23 >list || fail "status $?"
runtool list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 2)"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt

finish
