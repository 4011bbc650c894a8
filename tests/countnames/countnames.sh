# countnames, the one count of the names in result files that the
# parallel script and the nightly runner print and record: small result
# files made here, and exactly what it prints, on which stream, and its
# exit status.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
: "${PBSCOUNT:?PBSCOUNT must name the built countnames}"
PBSCOUNT=$(cd "$(dirname "$PBSCOUNT")" && pwd)/$(basename "$PBSCOUNT")

A=010.001.002.0-24-inaddr.txt
B=010.001.003.0-24-inaddr.txt

# count ARG...: countnames in the case's directory, a minute at most (a
# hang, as on a FIFO, ends as status 124); sets rc
count() {
	timeout 60 "$PBSCOUNT" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# expect_errtext TEXT: standard error is exactly TEXT, a line or nothing
expect_errtext() {
	[ "$(cat "$T/err")" = "$1" ] || fail "standard error: $(head -c 300 "$T/err"), expected: $1"
}

# One file of the block 10.1.2.0/24 per row: what it holds, the commands
# that make it ($A; put's text is a printf format), the count, the exit
# status and standard error.
while IFS='|' read -r what setup want status says; do
	newcase "one file, $what: $want"
	eval "$setup"
	count "$A"
	expect_status "$status"
	expect_out "$want\n"
	expect_errtext "$says"
done <<'ROWS'
bare names|put $A 'a.example.\nb.example.\n'|2|0|
bare names, a host with two names, a name twice|put $A 'www.example.\nns.example.\nwww.example.\n'|3|0|
bare names, no newline at the end|put $A 'a.example.\nb.example.'|2|0|
bare names, RFC 2317: the CNAME targets are no names, one without a name|put $A '5.0-63.2.1.10.in-addr.arpa.\nfive.example.\n6.0-63.2.1.10.in-addr.arpa.\n7.0-63.2.1.10.in-addr.arpa.\nseven.example.\n'|2|0|
bare names, RFC 2317 targets in upper case|put $A '5.0-63.2.1.10.IN-ADDR.Arpa.\nfive.example.\n'|1|0|
bare names, in-addr.arpa in a label of its own (an escaped dot) is a name|put $A 'a\\.in-addr.arpa.\n'|1|0|
bare names, an escaped backslash before in-addr.arpa: a target|put $A 'a\\\\.in-addr.arpa.\n'|0|0|
bare names, in-addr.arpa alone is a name|put $A 'in-addr.arpa.\n'|1|0|
bare names, empty and blank lines|put $A '\n\na.example.\n \t\n\n'|1|0|
bare names, dig's warnings|put $A ';; communications error to 127.0.0.1#53: timed out\na.example.\n;; Warning: ID mismatch\nb.example.\n'|2|0|
bare names, a failed lookup: the names before it count|put $A 'a.example.\n;; connection timed out; no servers could be reached\n'|1|0|
records|put $A '1.2.1.10.in-addr.arpa.\tPTR\ta.example.\n2.2.1.10.in-addr.arpa. PTR\t\tb.example.\n'|2|0|
records, a host with three names, one name at two addresses|put $A '53.2.1.10.in-addr.arpa.\tPTR\tns1.example.\n53.2.1.10.in-addr.arpa.\tPTR\tdns.example.\n53.2.1.10.in-addr.arpa.\tPTR\twww.example.\n54.2.1.10.in-addr.arpa.\tPTR\twww.example.\n'|4|0|
records, RFC 2317: the CNAME is no name, one without a name|put $A '5.2.1.10.in-addr.arpa.\tCNAME\t5.0-63.2.1.10.in-addr.arpa.\n5.0-63.2.1.10.in-addr.arpa.\tPTR\tfive.example.\n6.2.1.10.in-addr.arpa.\tCNAME\t6.0-63.2.1.10.in-addr.arpa.\n'|1|0|
records, a chain of two CNAMEs to two names|put $A '5.2.1.10.in-addr.arpa.\tCNAME\tx.0-63.2.1.10.in-addr.arpa.\nx.0-63.2.1.10.in-addr.arpa.\tCNAME\t5.sub.example.\n5.sub.example.\tPTR\tfive.example.\n5.sub.example.\tPTR\tcinq.example.\n'|2|0|
records, a failed lookup and a warning: the names before count|put $A ';; communications error to 127.0.0.1#53: timed out\n1.2.1.10.in-addr.arpa.\tPTR\ta.example.\n;; lookup failed: status SERVFAIL\n'|1|0|
records, other types name nothing|put $A '1.2.1.10.in-addr.arpa.\tTXT\t"a"\n1.2.1.10.in-addr.arpa.\tPTR\ta.example.\n'|1|0|
an empty file|put $A ''|0|0|
only dig's lines|put $A ';; connection timed out; no servers could be reached\n'|0|0|
garbage|put $A 'a.example.\nnot a record\n'|0|1|countnames: 010.001.002.0-24-inaddr.txt: line 2: neither a name nor a record
bare names and records together|put $A 'a.example.\n1.2.1.10.in-addr.arpa.\tPTR\ta.example.\n'|0|1|countnames: 010.001.002.0-24-inaddr.txt: line 2: a record among bare names
a record of another block|put $A '1.2.9.10.in-addr.arpa.\tPTR\ta.example.\n'|0|1|countnames: 010.001.002.0-24-inaddr.txt: line 1: 10.9.2.1 is not in the block 10.1.2.0/24
a FIFO, never waited on|mkfifo $A|0|1|countnames: cannot read 010.001.002.0-24-inaddr.txt: a FIFO, not a regular file
a link to a result file, not followed|put good 'a.example.\n' && ln -s good $A|0|1|countnames: cannot read 010.001.002.0-24-inaddr.txt: a symbolic link, which is not followed
a dangling link|ln -s nowhere $A|0|1|countnames: cannot read 010.001.002.0-24-inaddr.txt: a symbolic link, which is not followed
a directory|mkdir $A|0|1|countnames: cannot read 010.001.002.0-24-inaddr.txt: Is a directory
nothing there|:|0|1|countnames: cannot open 010.001.002.0-24-inaddr.txt: No such file or directory
ROWS

newcase "several files: a count a line in their order, the files after one that is no result file counted too"
put $A 'a.example.\nb.example.\n'
put bad 'x y\n'
put $B '1.2.1.10.in-addr.arpa.\tPTR\ta.example.\n'
mkfifo fifo
put other 'c.example.\n'
count $A bad $B fifo other $A
expect_status 1
expect_out '2\n0\n0\n0\n1\n2\n'
expect_errtext "countnames: bad: line 1: neither a name nor a record
countnames: $B: line 1: 10.1.2.1 is not in the block 10.1.3.0/24
countnames: cannot read fifo: a FIFO, not a regular file"

newcase "a file that only its owner may read, counted by another user"
if [ "$(id -u)" != 0 ]; then
	# a user who owns no file of another's takes away its own right to read
	put $A 'a.example.\n'
	chmod 000 $A
	count $A
elif setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
	chmod o+x "$ROOT" "$T" "$T/run"
	put $A 'a.example.\n'
	chmod 600 $A
	# shellcheck disable=SC2016 # expanded by that user's shell
	if setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '[ -x "$1" ] && cd "$2"' sh "$PBSCOUNT" "$T/run" 2>/dev/null; then
		timeout 60 setpriv --reuid=nobody --regid=nogroup --clear-groups "$PBSCOUNT" $A >"$T/out" 2>"$T/err"
		rc=$?
	else
		rc=unreachable
	fi
else
	rc=skipped
fi
if [ "$rc" = unreachable ]; then
	# under a directory closed to others (a TMPDIR of mode 0700, as a
	# package build may give) that user cannot reach the case at all
	echo "skipped [$casename]: the other user cannot reach the case's directory under $ROOT"
elif [ "$rc" = skipped ]; then
	[ "${CI:-}" = true ] && fail "needed in CI: root, and a user whom the permissions bind"
	echo "skipped [$casename]: no other user to read the file as here"
else
	expect_status 1
	expect_out '0\n'
	expect_errtext "countnames: cannot open $A: Permission denied"
fi

newcase "-d: the result files of the directories together; other names are passed over"
mkdir a b
put a/$A 'a.example.\n5.0-63.2.1.10.in-addr.arpa.\nfive.example.\n'
put a/$B '1.3.1.10.in-addr.arpa.\tPTR\ta.example.\n1.3.1.10.in-addr.arpa.\tPTR\tb.example.\n'
put a/notes.txt 'not.counted.\n'
put a/10.1.4.0-24-inaddr.txt 'not.counted.\n'
put b/$A 'c.example.\n'
count -d a b
expect_status 0
expect_out '5\n'
expect_quiet

newcase "-d: a directory without result files, and one that is empty"
mkdir a b
put a/sweep.log 'x y z\n'
count -d a b
expect_status 0
expect_out '0\n'
expect_quiet

newcase "-d: what is no result file counts 0 and is named, the rest counts"
mkdir d
put d/$A 'a.example.\nb.example.\n'
put target 'c.example.\n'
ln -s ../target d/$B
mkfifo d/010.001.004.0-24-inaddr.txt
put d/010.001.005.0-24-inaddr.txt 'x y\n'
count -d d
expect_status 1
expect_out '2\n'
sort "$T/err" >"$T/err.sorted" && mv "$T/err.sorted" "$T/err"
expect_errtext "countnames: cannot read d/$B: a symbolic link, which is not followed
countnames: cannot read d/010.001.004.0-24-inaddr.txt: a FIFO, not a regular file
countnames: d/010.001.005.0-24-inaddr.txt: line 1: neither a name nor a record"

# Each row: the directories, the commands that make them, and standard
# error: nothing is counted, status 1.
while IFS='|' read -r what setup args says; do
	newcase "-d: $what"
	eval "$setup"
	read -r -a argv <<<"$args"
	count -d "${argv[@]}"
	expect_status 1
	expect_out '0\n'
	expect_errtext "$says"
done <<'ROWS'
no such directory|:|none|countnames: cannot read the directory none: No such file or directory
a link to a directory, not followed|mkdir d && put d/$A 'a.example.\n' && ln -s d l|l|countnames: cannot read the directory l: a symbolic link, which is not followed
a file|put f 'a.example.\n'|f|countnames: cannot read the directory f: Not a directory
ROWS

usage='Usage: countnames FILE...
       countnames -d DIR...
  Prints the names that each result file holds, one line a file;
  -d the names in the result files of the directories, together.'
# Each row: the arguments and the first line: status 2, the usage after it.
while IFS='|' read -r args says; do
	newcase "a wrong command line: ${args:-no arguments}"
	read -r -a argv <<<"$args"
	count ${argv[@]+"${argv[@]}"}
	expect_status 2
	expect_out ''
	expect_errtext "countnames: $says
$usage"
done <<'ROWS'
|no file
-d|no directory
-x a|unknown option -x
-d --|no directory
ROWS

newcase "-- ends the options: a file named like one"
put ./-d 'a.example.\n'
count -- -d
expect_status 0
expect_out '1\n'
expect_quiet

finish
