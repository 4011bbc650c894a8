# ptr-block-sweep-ip6's list: every bad line named and the run refused
# before any query, and the prefixes of a good one announced and named as
# their result files.  A small stand-in dig speaks ip6.arpa: it records
# every query it is given and answers NXDOMAIN for each, so that a walk
# asks a prefix's node and its 16 children, and leaves an empty file; with
# DIGHOLD6=NAME it holds a batch that asks NAME until $T/go appears, and
# with DIGEXIT6=NAME=STATUS it exits with STATUS at a batch that asks NAME.  Then
# the result files where they cannot be written, and a signal in a walk.
. "$(dirname "$0")/../common/lib.sh"
: "${PBS6:?PBS6 must name the built ptr-block-sweep-ip6}"
PBS6=$(cd "$(dirname "$PBS6")" && pwd)/$(basename "$PBS6")

# case6 NAME: newcase, with the ip6.arpa stand-in in place of lib.sh's
case6() {
	newcase "$1"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
# the batch file follows -f; each of its lines is "-q NAME -t PTR"
while [ $# -gt 0 ] && [ "$1" != -f ]; do shift; done
if [ -n "${DIGEXIT6:-}" ] && grep -q -- "^-q ${DIGEXIT6%=*} " "$2"; then
	echo "refused: a server of no one's" >&2
	exit "${DIGEXIT6#*=}"
fi
if [ -n "${DIGHOLD6:-}" ] && grep -q -- "^-q $DIGHOLD6 " "$2"; then
	echo $$ >"$T/lookup.pids"
	: >"$T/waiting"
	i=0
	while [ ! -e "$T/go" ]; do
		[ $i -ge 2400 ] && { echo "held for two minutes" >>"$T/dig.log"; exit 1; }
		sleep 0.05
		i=$((i + 1))
	done
fi
while read -r q name t type; do
	echo "$q $name $t $type" >>"$T/dig.log"
	printf ';; ->>HEADER<<- opcode: QUERY, status: NXDOMAIN, id: 1\n;; QUESTION SECTION:\n;%s\t\tIN PTR\n\n' "$name"
done <"$2"
DIG
	chmod +x "$T/bin/dig"
}

# run6 ARG...: the walker in the case's directory; sets rc, output in $T/out
run6() {
	PATH="$T/bin:$PATH" "$PBS6" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# bad LINE WHY: LINE, second in a list after a good one, is refused with WHY, and nothing is asked
while IFS='|' read -r line why; do
	case6 "bad line: $line"
	list 2001:db8:10::/48 "$line"
	run6 list
	expect_status 1
	expect_out ''
	[ "$(cat "$T/err")" = "ptr-block-sweep-ip6: list, line 2: $line: $why" ] || fail "standard error: $(cat "$T/err")"
	[ -s "$T/dig.log" ] && fail "asked before the list was read: $(head -3 "$T/dig.log")"
	expect_files list
done <<'TABLE'
2001:db8:10::/50|a length of 50, not a multiple of 4
2001:db8:10::/47|a length of 47, not a multiple of 4
2001:db8:10::1/48|host bits set beyond /48
2001:db8:10:8000::/49|a length of 49, not a multiple of 4
2001:db8:10:8000::/48|host bits set beyond /48
2001:db8:zz::/48|not an IPv6 address
host.example/48|not an IPv6 address
2001:db8:10::|no length (/4 to /124)
2001:db8:10::/|the length is not a number
2001:db8:10::/4x|the length is not a number
2001:db8:10::/+48|the length is not a number
2001:db8:10::/0048|the length is not a number
10.1.2.0/24|an IPv4 address, not IPv6
10.1.2.0|an IPv4 address, not IPv6
2001:db8::1/128|a length of 128, not /4 to /124
::/0|a length of 0, not /4 to /124
2001:db8::/132|a length of 132, not /4 to /124
2001:db8::%eth0/32|not an IPv6 address
TABLE

case6 "every bad line of a list is named, and nothing asked"
list '# the lab' 2001:db8:10::/48 2001:db8:10::/50 '' '  2001:db8:20::/48  ' 10.0.0.0/8
run6 list
expect_status 1
expect_out ''
[ "$(cat "$T/err")" = "ptr-block-sweep-ip6: list, line 3: 2001:db8:10::/50: a length of 50, not a multiple of 4
ptr-block-sweep-ip6: list, line 6: 10.0.0.0/8: an IPv4 address, not IPv6" ] || fail "standard error: $(cat "$T/err")"
[ -s "$T/dig.log" ] && fail "asked before the list was read: $(head -3 "$T/dig.log")"

case6 "a list on standard input"
printf '2001:db8:10::/48\n2001:db8:10::/4\001\n' | PATH="$T/bin:$PATH" "$PBS6" - >"$T/out" 2>"$T/err"
rc=$?
expect_status 1
expect_out ''
[ "$(cat "$T/err")" = "ptr-block-sweep-ip6: standard input, line 2: 2001:db8:10::/4?: the length is not a number" ] ||
	fail "standard error: $(cat "$T/err")"
[ -s "$T/dig.log" ] && fail "asked before the list was read: $(head -3 "$T/dig.log")"

# good LINE FILE FIRST: LINE is walked into FILE, its own node (FIRST) asked first, then its 16 children
while IFS='|' read -r line shown file first; do
	case6 "a good line: $line"
	list '# a comment, then a blank line' '' "$line"
	run6 list
	expect_status 0
	expect_out "Ready to walk $shown  linecount=3\n"
	expect_quiet
	expect_files list "$file"
	[ -s "$file" ] && fail "$file: $(head -3 "$file")"
	{
		echo "-q $first -t PTR"
		for c in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do echo "-q $c.$first -t PTR"; done
	} >"$T/want"
	cmp -s "$T/want" "$T/dig.log" || fail "asked: $(head -c 300 "$T/dig.log")"
done <<'TABLE'
2001:db8:10::/48|2001:db8:10::/48|2001.0db8.0010--48-ip6arpa.txt|0.1.0.0.8.b.d.0.1.0.0.2.ip6.arpa.
2001:DB8:10:4200::/56|2001:db8:10:4200::/56|2001.0db8.0010.42--56-ip6arpa.txt|2.4.0.1.0.0.8.b.d.0.1.0.0.2.ip6.arpa.
2001:0db8:0010:4000:0000::/52|2001:db8:10:4000::/52|2001.0db8.0010.4--52-ip6arpa.txt|4.0.1.0.0.8.b.d.0.1.0.0.2.ip6.arpa.
2000::/4|2000::/4|2--4-ip6arpa.txt|2.ip6.arpa.
2001:db8::10/124|2001:db8::10/124|2001.0db8.0000.0000.0000.0000.0000.001--124-ip6arpa.txt|1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.
	2001:db8:10::/48 	|2001:db8:10::/48|2001.0db8.0010--48-ip6arpa.txt|0.1.0.0.8.b.d.0.1.0.0.2.ip6.arpa.
TABLE

case6 "prefixes in the list's order, each announced with its line"
list 2001:db8:20::/48 '# between' 2001:db8:10::/48
run6 list
expect_status 0
expect_out "Ready to walk 2001:db8:20::/48  linecount=1\nReady to walk 2001:db8:10::/48  linecount=3\n"
expect_files list 2001.0db8.0020--48-ip6arpa.txt 2001.0db8.0010--48-ip6arpa.txt
[ "$(head -1 "$T/dig.log")" = "-q 0.2.0.0.8.b.d.0.1.0.0.2.ip6.arpa. -t PTR" ] || fail "asked first: $(head -1 "$T/dig.log")"

case6 "a result file that cannot be written, and a link in a file's place"
list 2001:db8:10::/48 2001:db8:20::/48 2001:db8:30::/48
mkdir 2001.0db8.0020--48-ip6arpa.txt
echo kept >"$T/target"
ln -s "$T/target" 2001.0db8.0030--48-ip6arpa.txt
run6 list
expect_status 3
expect_out 'Ready to walk 2001:db8:10::/48  linecount=1
Ready to walk 2001:db8:20::/48  linecount=2
Ready to walk 2001:db8:30::/48  linecount=3
'
[ "$(cat "$T/err")" = "ptr-block-sweep-ip6: cannot write 2001.0db8.0020--48-ip6arpa.txt: Is a directory" ] ||
	fail "standard error: $(cat "$T/err")"
# the others written all the same, the link replaced and never followed, nothing left beside
expect_files list 2001.0db8.0010--48-ip6arpa.txt 2001.0db8.0020--48-ip6arpa.txt 2001.0db8.0030--48-ip6arpa.txt
if [ -L 2001.0db8.0030--48-ip6arpa.txt ] || [ ! -f 2001.0db8.0030--48-ip6arpa.txt ]; then fail "the link was not replaced by the file"; fi
[ "$(cat "$T/target")" = kept ] || fail "the link's target was written: $(cat "$T/target")"
[ "$(wc -l <"$T/dig.log")" = 51 ] || fail "asked $(wc -l <"$T/dig.log") names, not 3 times 17"

case6 "a signal in the middle of a walk ends dig with it, and leaves no file"
list 2001:db8:10::/48 2001:db8:20::/48
for sig in INT TERM HUP; do
	rm -f "$T/waiting" "$T/go"
	DIGHOLD6=0.0.2.0.0.8.b.d.0.1.0.0.2.ip6.arpa. KILLSIG=$sig KILLTOOL=1 RELEASE='' ingroupof "$PBS6" list
	[ "$how" = "signal $(kill -l "$sig")" ] || fail "SIG$sig: $how"
	expect_gone
	expect_files list 2001.0db8.0010--48-ip6arpa.txt
	rm -f 2001.0db8.0010--48-ip6arpa.txt
done
expect_alone

case6 "a dig that fails ends the run, and the prefix it was walking has no file"
list 2001:db8:10::/48 2001:db8:20::/48
DIGEXIT6=0.2.0.0.8.b.d.0.1.0.0.2.ip6.arpa.=10 run6 list
expect_status 2
expect_out 'Ready to walk 2001:db8:10::/48  linecount=1\nReady to walk 2001:db8:20::/48  linecount=2\n'
[ "$(cat "$T/err")" = "ptr-block-sweep-ip6: dig failed with exit status 10: refused: a server of no one's" ] ||
	fail "standard error: $(cat "$T/err")"
expect_files list 2001.0db8.0010--48-ip6arpa.txt
# no dig at all, on a PATH of nothing else
rm 2001.0db8.0010--48-ip6arpa.txt
PATH=$T/nothing "$PBS6" list >"$T/out" 2>"$T/err"
rc=$?
expect_status 2
expect_out 'Ready to walk 2001:db8:10::/48  linecount=1\n'
case $(cat "$T/err") in
"ptr-block-sweep-ip6: cannot run dig: "*"dig: not found") ;;
*) fail "standard error: $(cat "$T/err")" ;;
esac
expect_files list

case6 "the command line"
run6
expect_status 2
[ "$(head -1 "$T/err")" = "ptr-block-sweep-ip6: no list" ] || fail "standard error: $(head -1 "$T/err")"
run6 list other
expect_status 2
[ "$(head -1 "$T/err")" = "ptr-block-sweep-ip6: one list only" ] || fail "standard error: $(head -1 "$T/err")"
run6 missing
expect_status 2
[ "$(cat "$T/err")" = "ptr-block-sweep-ip6: cannot open missing: No such file or directory" ] || fail "standard error: $(cat "$T/err")"
run6 --version
expect_status 0
expect_out "ptr-block-sweep-ip6 1.0.0\n"
[ -s "$T/dig.log" ] && fail "asked: $(head -3 "$T/dig.log")"

finish
