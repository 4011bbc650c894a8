# Every rule of the prefix line handler: which lines are accepted as which
# block, and the exact message that ends the run for each kind of bad line.
# shellcheck disable=SC2034 # the tables below name the messages, read as ${!message}
. "$(dirname "$0")/../common/lib.sh"

M4="Expecting \"24\" after first first '/'. Exiting."
M5="Expecting at least one zero before the slash. Exiting."
M6='Could not find dot with 1, 2 or 3 zeroes before "24". Exiting.'
M7='Could not find second dot with proper format before before "24". Exiting.'
M8='Could not find third dot with proper format before "24". Exiting.'
M9='Could not find space or start of line before third dot with proper format before "24". Exiting.'
DDD='Expecting ddd in 0 to 223 range. Exiting.'
CCC='Expecting ccc in 0 to 255 range. Exiting.'
BBB='Expecting bbb in 0 to 255 range. Exiting.'
LIMIT='Line length limit of 199 exceeded. Exiting.'

# accepted BLOCK: the list is one line taken as BLOCK.0/24.  The
# block's first lookup fails on cue, so the sweep stops there and shows it.
accepted() {
	DIGFAIL="$1.0=3" runtool list
	expect_status 2
	expect_out "Ready to perform 256 inverse address lookups for $1.0/24  linecount=1\nLookups for $1.0/24 stopped at $1.0: exit status 3.\n"
	expect_lookups "$1.0"
	expect_quiet
}

# rejected MESSAGE: the list is one bad line; MESSAGE with p and the raw line
rejected() {
	local size
	size=$(head -n 1 list | wc -c)
	{ printf '%s p = %d string = ' "$1" "$size"; head -n 1 list; printf '\n'; } >"$T/expected"
	runtool list
	expect_status 1
	cmp -s "$T/expected" "$T/out" || fail "output: $(od -c "$T/out" | head -5)"
	expect_lookups
	expect_files list
}

# outofrange MESSAGE: the list is one line whose octets break a range
outofrange() {
	runtool list
	expect_status 1
	expect_out "$1\n"
	expect_lookups
	expect_files list
}

while IFS='|' read -r line block; do
	newcase "accept '$line'"
	printf '%b\n' "$line" >list
	accepted "$block"
done <<'TABLE'
10.1.2.0/24|10.1.2
route 192.168.1.000/24 via gw|192.168.1
1.2.3.00/24|1.2.3
10.1.2.0/240|10.1.2
0.0.0.0/24|0.0.0
223.255.255.0/24|223.255.255
  several words  10.1.2.0/24|10.1.2
x 10.1.2.0/24 y/25|10.1.2
a.b.c.0/24|0.0.0
x1.2.3.0/24|0.2.3
 +1.2.3.0/24|1.2.3
007.08.9.0/24|7.8.9
10.1.2.0/24\r|10.1.2
x\0 10.1.2.0/24|10.1.2
10.1.\0.0/24|10.1.0
1 2.3.4.0/24|2.3.4
a 7 1.2.3.0/24|1.2.3
TABLE

while IFS='|' read -r line message; do
	newcase "reject '$line'"
	printf '%b\n' "$line" >list
	rejected "${!message}"
done <<'TABLE'
10.1.2.0/25|M4
no slash at all|M4
a/b 10.0.0.0/24|M4
10.1.2.0/|M4
10.1.2.0/2|M4
\r|M4
10.1.2.1/24|M5
/24|M5
\0/24|M5
10.1.2.1/24\r|M5
10.1.2.10/24|M6
10.1.2.100/24|M6
0/24|M6
10.1.2.0000/24|M6
10.1.2000.0/24|M7
10.1.2.0.0/24|M9
1.2.3456.7.0/24|M8
10.1000.2.0/24|M8
x\t10.1.2.0/24|M9
.1.2.0/24|M9
1234.1.2.0/24|M9
TABLE

while IFS='|' read -r line message; do
	newcase "out of range '$line'"
	printf '%s\n' "$line" >list
	outofrange "${!message}"
done <<'TABLE'
224.0.0.0/24|DDD
-1.2.3.0/24|DDD
999.999.999.0/24|DDD
10.300.1.0/24|CCC
10.-1.1.0/24|CCC
10.256.1.0/24|CCC
10.300.300.0/24|CCC
223.255.256.0/24|BBB
10.1.-1.0/24|BBB
TABLE

newcase "a list of one character and no newline is a line, not the summary"
printf x >list
rejected "$M4"

# the limit counts the newline: 198 characters and a newline are a line
pad=$(printf '%*s' 186 '' | tr ' ' x)
newcase "198 characters and a newline"
printf '%s 10.1.2.0/24\n' "$pad" >list
accepted 10.1.2

newcase "198 characters at the end of the input"
printf '%s 10.1.2.0/24' "$pad" >list
accepted 10.1.2

for tail in "x 10.1.2.0/24\n" "x 10.1.2.0/24" "$(printf '%*s' 300 '') 10.1.2.0/24\n"; do
	newcase "over the limit: $pad$tail"
	printf "%s$tail" "$pad" >list
	outofrange "$LIMIT"
done

newcase "a long line is rejected before any later line is read"
{ printf '10.1.2.0/24\n%s-- 10.1.3.0/24\n' "$pad"; printf '10.1.4.0/24\n'; } >list
DIGFAIL=10.1.2.0=4 runtool list
expect_status 1
expect_out "Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\nLookups for 10.1.2.0/24 stopped at 10.1.2.0: exit status 4.\n$LIMIT\n"
expect_lookups 10.1.2.0

casename="the whole test"
expect_alone
finish
