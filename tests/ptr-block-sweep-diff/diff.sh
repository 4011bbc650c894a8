# ptr-block-sweep-diff on small sweeps made here: what it prints, on which
# stream, and its exit status.
. "$(dirname "$0")/../common/lib.sh"
: "${PBSD:?PBSD must name the built ptr-block-sweep-diff}"
PBSD=$(cd "$(dirname "$PBSD")" && pwd)/$(basename "$PBSD")

A=010.001.002.0-24-inaddr.txt
B=010.001.003.0-24-inaddr.txt
C=010.001.010.0-24-inaddr.txt

# rundiff ARG...: the diff in the case's directory, for two minutes at
# most (a hang ends as status 124), or WITHIN seconds; sets rc, and the
# arguments for asjson
rundiff() {
	timeout "${WITHIN:-120}" "$PBSD" "$@" >"$T/out" 2>"$T/err"
	rc=$?
	lastargs=("$@")
}

# asjson: the last rundiff again with --json, which says the same in JSON
# Lines: the same exit status and standard error, and each line the JSON
# form of the tab line, field for field
asjson() {
	[ -n "${lastargs+set}" ] || return 0
	timeout "${WITHIN:-120}" "$PBSD" --json "${lastargs[@]}" >"$T/json" 2>"$T/jsonerr"
	local jrc=$?
	[ "$jrc" = "$rc" ] || fail "--json: exit status $jrc, expected $rc"
	cmp -s "$T/err" "$T/jsonerr" || fail "--json: standard error: $(head -c 300 "$T/jsonerr")"
	expect_jsonform "$T/out" "$T/json" 'address change name' 'block change'
	unset lastargs
}

# trouble TEXT: exit status 2, nothing on standard output, TEXT on standard error, with --json too
trouble() {
	expect_status 2
	expect_out ''
	expect_errline "ptr-block-sweep-diff: $1"
	asjson
}

# changes TEXT: exit status 1, TEXT on standard output, nothing on
# standard error; with --json its JSON form
changes() {
	expect_status 1
	expect_out "$1"
	expect_quiet
	asjson
}

# literal TEXT: TEXT as a printf format that prints it as it is
literal() {
	printf '%s' "$1" | sed 's/\\/\\\\/g; s/%/%%/g'
}

# same: exit status 0, nothing printed anywhere, with --json too
same() {
	expect_status 0
	expect_out ''
	expect_quiet
	asjson
}

newcase "records: a rename, a name gone, one appeared, at their addresses in numeric order"
put old/$A "$(rec 1 a.example.; rec 9 nine.example.; rec 10 ten.example.; rec 200 b.example.)\n"
put new/$A "$(rec 1 a.example.; rec 9 nine2.example.; rec 11 ten.example.; rec 200 b.example.)\n"
rundiff old new
changes '10.1.2.9\t-\tnine.example.\n10.1.2.9\t+\tnine2.example.\n10.1.2.10\t-\tten.example.\n10.1.2.11\t+\tten.example.\n'

newcase "records: several names of an address in another order, blanks instead of tabs, are no change"
put old/$A "$(rec 53 ns1.example. dns.example. www.example.)\n"
put new/$A '53.2.1.10.in-addr.arpa. PTR www.example.\n53.2.1.10.in-addr.arpa. PTR  dns.example.\n53.2.1.10.in-addr.arpa.\tPTR ns1.example.\n'
rundiff old new
same
# one name of the three replaced shows as one change
put new/$A "$(rec 53 www.example. dns.example. ns2.example.)\n"
rundiff old new
changes '10.1.2.53\t-\tns1.example.\n10.1.2.53\t+\tns2.example.\n'

newcase "records: through an RFC 2317 CNAME the final names compare, not the delegation"
put old/$A '5.2.1.10.in-addr.arpa.\tCNAME\t5.0-63.2.1.10.in-addr.arpa.\n5.0-63.2.1.10.in-addr.arpa. PTR five.example.\n6.2.1.10.in-addr.arpa.\tCNAME\t6.0-63.2.1.10.in-addr.arpa.\n7.2.1.10.in-addr.arpa.\tCNAME\t7.0-63.2.1.10.in-addr.arpa.\n7.0-63.2.1.10.in-addr.arpa. PTR seven.example.\n'
# 5 delegated elsewhere with its name kept, 6 (no name) gains one, 7 renamed behind its CNAME, 8 as a chain of two
put new/$A '5.2.1.10.in-addr.arpa.\tCNAME\t5.sub.example.\n5.sub.example.\tPTR\tfive.example.\n6.2.1.10.in-addr.arpa.\tCNAME\t6.0-63.2.1.10.in-addr.arpa.\n6.0-63.2.1.10.in-addr.arpa. PTR six.example.\n7.2.1.10.in-addr.arpa.\tCNAME\t7.0-63.2.1.10.in-addr.arpa.\n7.0-63.2.1.10.in-addr.arpa. PTR seven2.example.\n8.2.1.10.in-addr.arpa.\tCNAME\t8.0-63.2.1.10.in-addr.arpa.\n8.0-63.2.1.10.in-addr.arpa. CNAME 8.x.example.\n8.x.example.\tPTR\teight.example.\n'
rundiff old new
changes '10.1.2.6\t+\tsix.example.\n10.1.2.7\t-\tseven.example.\n10.1.2.7\t+\tseven2.example.\n10.1.2.8\t+\teight.example.\n'
# owners and CNAME targets are DNS names: their case does not count
put new/$A '5.2.1.10.IN-ADDR.ARPA.\tCNAME\t5.0-63.2.1.10.In-Addr.Arpa.\n5.0-63.2.1.10.in-addr.arpa. PTR five.example.\n6.2.1.10.in-addr.arpa.\tCNAME\t6.0-63.2.1.10.in-addr.arpa.\n7.2.1.10.in-addr.arpa.\tCNAME\t7.0-63.2.1.10.in-addr.arpa.\n7.0-63.2.1.10.IN-ADDR.ARPA. PTR seven.example.\n'
rundiff old new
same
# 5 delegated to 6's name: 6's own answer repeats the record that ended 5's, and is 6's
put new/$A '5.2.1.10.in-addr.arpa.\tCNAME\t6.2.1.10.in-addr.arpa.\n6.2.1.10.in-addr.arpa.\tPTR\tsix.example.\n6.2.1.10.in-addr.arpa.\tPTR\tsix.example.\n'
rundiff old new
changes '10.1.2.5\t-\tfive.example.\n10.1.2.5\t+\tsix.example.\n10.1.2.6\t+\tsix.example.\n10.1.2.7\t-\tseven.example.\n'
# a chain that loops ends, and the records on its way count; every letter
# of a target is folded, A to Z, and [ beside them is not
put loop.old "$(rec 5 five.example.; rec 6 six.example.; rec 7 seven.example.)\n"
put loop.new '5.2.1.10.in-addr.arpa.\tCNAME\t5.loop.example.\n5.loop.example.\tCNAME\t5.2.1.10.in-addr.arpa.\n5.loop.example.\tPTR\tfive.example.\n6.2.1.10.in-addr.arpa.\tCNAME\tABCDEFGHIJKLMNOPQRSTUVWXYZ.example.\nabcdefghijklmnopqrstuvwxyz.example.\tPTR\tsix.example.\n7.2.1.10.in-addr.arpa.\tCNAME\t[.example.\n{.example.\tPTR\twrong.example.\n[.example.\tPTR\tseven.example.\n'
WITHIN=20 rundiff loop.old loop.new
same

newcase "records: a DNAME answer is read by its CNAME"
put old/$A "$(rec 5 five.example.)\n"
put new/$A '2.1.10.in-addr.arpa.\tDNAME\t2.1.10.rev.example.\n5.2.1.10.in-addr.arpa.\tCNAME\t5.2.1.10.rev.example.\n5.2.1.10.rev.example.\tPTR\tfive.example.\n'
rundiff old new
same
# a type that dig knows by number alone names nothing either
put new/$A '5.2.1.10.in-addr.arpa.\tTYPE65534\t\\# 5 0C6E000001\n5.2.1.10.in-addr.arpa.\tPTR\tfive.example.\n'
rundiff old new
same

newcase "a failed block is named as failed in that sweep, and its names are not gone"
put old/$A "$(rec 1 a.example.; rec 2 b.example.; rec 3 c.example.)\n"
put new/$A "$(rec 1 a.example.);; communications error to 127.0.0.1#53: timed out\n;; no servers could be reached\n"
put old/$B 'x.example.\n'
put new/$B 'y.example.\n'
put old/$C ';; connection timed out; no servers could be reached\n'
put new/$C ';; no servers could be reached\n'
rundiff old new
# the bare-name blocks fail the comparison; take them out
expect_status 2
rm old/$B new/$B
rundiff old new
changes '10.1.2.0/24\tfailed in new\n10.1.10.0/24\tfailed in old\n10.1.10.0/24\tfailed in new\n'
rundiff new old
changes '10.1.2.0/24\tfailed in old\n10.1.10.0/24\tfailed in old\n10.1.10.0/24\tfailed in new\n'

newcase "dig's warnings about an answer it then got are no failure, and no name"
# a time-out before a retry that was answered, an ID mismatch, a truncated
# answer retried over TCP: the block was swept, and its names compare
put old/$A "$(rec 1 a.example.; rec 2 b.example.)\n"
put new/$A ";; communications error to 127.0.0.1#53: timed out\n$(rec 1 a.example.)\n;; Warning: ID mismatch from 127.0.0.1#53\n;; Truncated, retrying in TCP mode.\n$(rec 2 c.example.)\n"
put old/$B 'x.example.\n'
put new/$B ';; communications error to 127.0.0.1#53: timed out\nx.example.\n;; Warning: ID mismatch from 127.0.0.1#53\n'
rundiff old/$A new/$A
changes '10.1.2.2\t-\tb.example.\n10.1.2.2\t+\tc.example.\n'
rundiff old/$B new/$B
same

newcase "a block in one sweep only, and the files that do not count"
put old/$A "$(rec 1 a.example.)\n"
put new/$A "$(rec 1 a.example.)\n"
put old/$B "$(printf '1.3.1.10.in-addr.arpa.\tPTR\tb.example.')\n"
put new/$C ''
put old/010.001.011.0-24-inaddr.txt ';; no servers could be reached\n'
# none of these is a result file: passed over, whatever they hold
put new/010.1.2.0-24-inaddr.txt 'junk\n'
put new/010_001_004.0-24-inaddr.txt 'junk\n'
put new/224.000.000.0-24-inaddr.txt 'junk\n'
put new/010.001.002.0-24-inaddr.txt.old 'junk\n'
put new/list '10.1.2.0/24\n'
put new/changes.txt 'a b c d\n'
mkdir new/sub
put new/sub/$B 'junk\n'
rundiff old new
changes '10.1.3.0/24\tonly in old\n10.1.10.0/24\tonly in new\n10.1.11.0/24\tfailed in old\n10.1.11.0/24\tonly in old\n'

newcase "bare names: per block, as a multiset"
put old/$A 'a.example.\na.example.\nb.example.\nc.example.\n'
put new/$A 'c.example.\nb.example.\na.example.\nd.example.\nd.example.\n'
put old/$B 'x.example.\ny.example.\n'
put new/$B 'y.example.\nx.example.\n'
rundiff old new
changes '10.1.2.0/24\t-\ta.example.\n10.1.2.0/24\t+\td.example.\n10.1.2.0/24\t+\td.example.\n'

newcase "an empty result file is a block without names, in either kind of sweep"
put old/$A ''
put new/$A "$(rec 4 four.example.)\n"
put old/$B 'x.example.\n'
put new/$B ''
put old/$C ''
put new/$C ''
rundiff old/$A new/$A
changes '10.1.2.4\t+\tfour.example.\n'
rundiff old/$B new/$B
changes '10.1.3.0/24\t-\tx.example.\n'
rundiff old/$C new/$C
same

newcase "two files: a block's lines at the block of the names, else at NEW"
put old.txt 'a.example.\n;; no servers could be reached\n'
put new.txt 'b.example.\n'
rundiff old.txt new.txt
changes 'new.txt\tfailed in old\n'
put old.txt 'a.example.\n'
rundiff old.txt new.txt
changes 'new.txt\t-\ta.example.\nnew.txt\t+\tb.example.\n'
put yesterday/$B 'a.example.\n'
rundiff yesterday/$B new.txt
changes '10.1.3.0/24\t-\ta.example.\n10.1.3.0/24\t+\tb.example.\n'
put today/$C 'b.example.\n'
rundiff yesterday/$B today/$C
changes '10.1.10.0/24\t-\ta.example.\n10.1.10.0/24\t+\tb.example.\n'
# records need no block name: their addresses say where
put x "$(rec 3 c.example.)\n"
put y "$(rec 3 d.example.)\n"
rundiff x y
changes '10.1.2.3\t-\tc.example.\n10.1.2.3\t+\td.example.\n'
rundiff x x
same

newcase "trouble: two formats in one comparison, or in one file"
put old/$A "$(rec 1 a.example.)\n"
put new/$A 'a.example.\n'
rundiff old new
trouble "mixed formats: old/$A holds records, new/$A bare names; compare two sweeps of one kind"
put new/$A ''
put new/$B 'a.example.\n'
put old/$B ''
rundiff old new
trouble "mixed formats: old/$A holds records, new/$B bare names; compare two sweeps of one kind"
put one 'a.example.\n'
put two "b.example.\n$(rec 1 a.example.)\n"
rundiff one two
trouble "two: line 2: a record among bare names"
put two "$(rec 1 a.example.)\n\nb.example.\n"
rundiff two one
trouble "two: line 3: a bare name among records"

newcase "trouble: a file of another kind"
put old/$A 'a.example.\n'
put new/$A 'a.example.\nsome words here\n'
rundiff old new
trouble "new/$A: line 2: neither a name nor a record"
put new/$A 'a.example. b.example.\n'
rundiff old new
trouble "new/$A: line 1: neither a name nor a record"
# a record outside its file's block: the file was renamed, or is another block's
put old/$A "$(rec 1 a.example.)\n"
put new/$A "$(rec 1 a.example.)\n1.3.1.10.in-addr.arpa.\tPTR\tb.example.\n"
rundiff old new
trouble "new/$A: line 2: 10.1.3.1 is not in the block 10.1.2.0/24"
put new/$A 'www.example.\tCNAME\tx.example.\n'
rundiff old new
trouble "new/$A: line 1: a record of www.example., which is no address"
# an octet above 255 makes no address
put new/$A '300.2.1.10.in-addr.arpa.\tPTR\tx.example.\n'
rundiff old new
trouble "new/$A: line 1: a record of 300.2.1.10.in-addr.arpa., which is no address"

newcase "trouble: what cannot be read, or does not pair"
put old/$A 'a.example.\n'
mkdir new
ln -s nowhere new/$A
rundiff old new
trouble "cannot open new/$A: No such file or directory"
rm new/$A
mkdir new/$A
rundiff old new
trouble "cannot read new/$A: Is a directory"
rundiff old missing
trouble "cannot open missing: No such file or directory"
rundiff old old/$A
trouble "old is a directory and old/$A is not: compare two directories or two files"
rundiff old/$A old
trouble "old/$A is not a directory and old is: compare two directories or two files"
# only regular files are read: a FIFO never writes, /dev/zero never ends
rmdir new/$A
mkfifo new/$A
rundiff old new
trouble "cannot read new/$A: a FIFO, not a regular file"
rundiff new/$A old/$A
trouble "cannot read new/$A: a FIFO, not a regular file"
rm new/$A
ln -s /dev/zero new/$A
rundiff old new
trouble "cannot read new/$A: a character device, not a regular file"
rm new/$A
ln -s /dev/null new/$A
rundiff old new
trouble "cannot read new/$A: a character device, not a regular file"
rm new/$A
# a read error is no end of file: a line larger than the memory allowed
if (ulimit -v 60000 && "$PBSD" --help >/dev/null) 2>/dev/null; then
	{ head -c 67108864 /dev/zero | tr '\0' a && echo; } >new/$A
	(ulimit -v 60000 && exec "$PBSD" old new >"$T/out" 2>"$T/err")
	rc=$?
	trouble "cannot read new/$A: Cannot allocate memory"
	rm new/$A
else
	echo "(this build of the diff cannot run within a memory limit: no read error made)"
fi
if [ "$(id -u)" != 0 ]; then
	put locked/$A 'a.example.\n'
	chmod 000 locked/$A
	rundiff old locked
	trouble "cannot open locked/$A: Permission denied"
	chmod 000 locked
	rundiff old locked
	trouble "cannot read the directory locked: Permission denied"
	chmod 755 locked
fi

newcase "records: one address with 300000 names, or a chain of 300000 CNAMEs, in time that grows with the records"
# read quadratically, either takes many minutes
awk 'BEGIN { for (i = 0; i < 300000; i++) printf "5.2.1.10.in-addr.arpa.\tPTR\th%d.example.\n", i }' >many
{ cat many && rec 6 six.example.; } >manymore
WITHIN=60 rundiff many manymore
changes '10.1.2.6\t+\tsix.example.\n'
awk 'BEGIN {
	print "5.2.1.10.in-addr.arpa.\tCNAME\tc0.example."
	for (i = 0; i < 300000; i++) printf "c%d.example.\tCNAME\tc%d.example.\n", i, i + 1
	print "c300000.example.\tPTR\tend.example."
}' >chain
sed 's/^c300000.example.\tPTR\tend.example.$/c300000.example.\tPTR\tend2.example./' chain >chain2
WITHIN=60 rundiff chain chain2
changes '10.1.2.5\t-\tend.example.\n10.1.2.5\t+\tend2.example.\n'

newcase "names are printed as dig prints them, escaped: no control character reaches the terminal"
# as dig printed them, bytes 0 to 127 and 128 to 255 in labels: kept byte for byte
dig1=$(cat <<'NAME'
\000\001\002\003\004\005\006\007\008\009\010\011\012\013\014\015\016\017\018\019\020\021\022\023\024\025\026\027\028\029\030\031\032!\"#\$%&'.\(\)*+,-\./0123456789:\;<=>?\@ABCDEFGHIJKLMNO.PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvw.xyz{|}~\127.
NAME
)
dig2=$(printf '\\%03d' $(seq 128 167)).$(printf '\\%03d' $(seq 168 207)).$(printf '\\%03d' $(seq 208 247)).$(printf '\\%03d' $(seq 248 255)).
put old/$A "$(rec 7 esc.example.)\n"
mkdir new
printf '7.2.1.10.in-addr.arpa.\tPTR\t%s\n7.2.1.10.in-addr.arpa.\tPTR\t%s\n' "$dig1" "$dig2" >new/$A
rundiff old new
changes "10.1.2.7\t-\tesc.example.\n$(literal "$(printf '10.1.2.7\t+\t%s\n10.1.2.7\t+\t%s' "$dig1" "$dig2")")\n"
# raw control characters, CR, NUL, DEL, bytes from 0x80, the characters dig
# escapes, and backslashes that start no escape; a raw byte and its escape are one name
put old/$A '8.2.1.10.in-addr.arpa.\tPTR\tx\\027y\\.z.example.\n'
put new/$A '1.2.1.10.in-addr.arpa.\tPTR\tesc\033[31mred.example.\r\n2.2.1.10.in-addr.arpa.\tPTR\tnul\0del\177high\351.example.\n3.2.1.10.in-addr.arpa.\tPTR\tq"u(o)t;e@d$.example.\n4.2.1.10.in-addr.arpa.\tPTR\tbad\\12x.bad\\300.end\\\n8.2.1.10.in-addr.arpa.\tPTR\tx\033y\\.z.example.\n'
rundiff old new
# shellcheck disable=SC1003 # the last name ends with a backslash
changes "$(literal '10.1.2.1	+	esc\027[31mred.example.\013
10.1.2.2	+	nul\000del\127high\233.example.
10.1.2.3	+	q\"u\(o\)t\;e\@d\$.example.
10.1.2.4	+	bad\\12x.bad\\300.end\\')\n"
# bare names the same way
put one 'a.example.\n'
put two 'a\033]0;title\007.example.\n'
rundiff one two
changes "$(literal 'two	-	a.example.
two	+	a\027]0\;title\007.example.')\n"
# and in a message
put new/$A 'a\033[2Jb.example.\tCNAME\tx.example.\n'
rundiff old new
trouble "$(printf 'new/%s: line 1: a record of a\\027[2Jb.example., which is no address' "$A")"

newcase "--json: one JSON object a line, of the tab form's fields, each byte of a path or name kept"
# every kind of line; a name with the quote and backslash that dig escapes
put old/$A "$(rec 1 a.example.)\n"
put new/$A "$(rec 1 'q"x\\\\y.example.')\n"
put old/$C ';; no servers could be reached\n'
put new/$C ';; no servers could be reached\n'
put old/010.001.011.0-24-inaddr.txt ''
put new/010.001.012.0-24-inaddr.txt ''
rundiff --json old new
expect_status 1
expect_out "$(literal '{"address":"10.1.2.1","change":"-","name":"a.example."}
{"address":"10.1.2.1","change":"+","name":"q\\\"x\\\\y.example."}
{"block":"10.1.10.0/24","change":"failed in old"}
{"block":"10.1.10.0/24","change":"failed in new"}
{"block":"10.1.11.0/24","change":"only in old"}
{"block":"10.1.12.0/24","change":"only in new"}')\n"
expect_quiet
# the option stands anywhere before --, as the others do
rundiff old new --json
expect_status 1
[ "$(head -n 1 "$T/out")" = '{"address":"10.1.2.1","change":"-","name":"a.example."}' ] || fail "old new --json: $(head -n 1 "$T/out")"
rundiff old new
changes "$(literal '10.1.2.1	-	a.example.
10.1.2.1	+	q\"x\\y.example.
10.1.10.0/24	failed in old
10.1.10.0/24	failed in new
10.1.11.0/24	only in old
10.1.12.0/24	only in new')\n"
# a bare name gone from its block
put names/old/$B 'x.example.\n'
put names/new/$B ''
rundiff --json names/old names/new
expect_status 1
expect_out '{"address":"10.1.3.0/24","change":"-","name":"x.example."}\n'
rundiff names/old names/new
changes '10.1.3.0/24\t-\tx.example.\n'
# a path that names no block stands for the block as given: its control
# bytes, quote, backslash, DEL and bytes from 0x80 (valid UTF-8 or not)
# are escaped, each byte as \u00XX of its value
odd=$(printf 'n\001"\\\377\303\251\177.txt')
put old.txt 'a.example.\n'
printf 'a.example.\n;; no servers could be reached\n' >"$odd"
rundiff --json old.txt "$odd"
expect_status 1
expect_out "$(literal '{"block":"n\u0001\"\\\u00ff\u00c3\u00a9\u007f.txt","change":"failed in new"}')\n"
rundiff old.txt "$odd"
expect_status 1
expect_out "$(literal "$odd	failed in new")\n"
asjson
rundiff -- --json old.txt
trouble "cannot open --json: No such file or directory"

newcase "the command line, and output that cannot be written"
usage='Usage: ptr-block-sweep-diff [--json] OLD NEW
  OLD and NEW: two directories of result files (ddd.ccc.bbb.0-24-inaddr.txt),
  or two result files.  One line per change; exit status 0 no change,
  1 changes, 2 trouble.
  --json     each line a JSON object (JSON Lines), of the same fields
  --help     print this text
  --version  print the version'
version=$(sed -n 's/^project(ptr-block-sweep VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
for args in '' 'one' 'one two three' '-- one'; do
	# shellcheck disable=SC2086 # one word per argument
	rundiff $args
	expect_status 2
	expect_out ''
	[ "$(cat "$T/err")" = "$usage" ] || fail "$args: standard error: $(cat "$T/err")"
done
# --help and --version wherever they stand, before --
for args in '--help' 'old --help new' '--version' 'old new --version'; do
	# shellcheck disable=SC2086 # one word per argument
	rundiff $args
	expect_status 0
	case $args in
	*help*) [ "$(cat "$T/out")" = "$usage" ] || fail "$args: $(cat "$T/out")" ;;
	*) expect_out "ptr-block-sweep-diff $version\n" ;;
	esac
	expect_quiet
done
# an unknown option is named, then the usage; after -- it is a file's name
for opt in -x --bogus -h -version; do
	rundiff "$opt" old new
	expect_status 2
	expect_out ''
	[ "$(cat "$T/err")" = "ptr-block-sweep-diff: unknown option $opt
$usage" ] || fail "$opt: standard error: $(cat "$T/err")"
done
rundiff -- -x new
trouble "cannot open -x: No such file or directory"
"$PBSD" --version >/dev/full 2>"$T/err"
rc=$?
expect_status 2
expect_errline "ptr-block-sweep-diff: write error: No space left on device"
put old/$A 'a.example.\n'
put new/$A 'b.example.\n'
"$PBSD" old new >/dev/full 2>"$T/err"
rc=$?
expect_status 2
expect_errline "ptr-block-sweep-diff: write error: No space left on device"

finish
