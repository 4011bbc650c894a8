# The one reading of what dig prints, against a table of lines that the
# real dig printed (diglines.txt, which says how they were made): the C++
# kinds that the tool's batch mode, the diff and the confirmation judge by
# (digline.h, through the test's driver), and the records wrapper, fed
# each line by a next dig that prints it.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/lib.sh"
: "${DIGLINES:?DIGLINES must name the built diglines driver}"
: "${PBSD:?PBSD must name the built ptr-block-sweep-diff}"
PBSD=$(cd "$(dirname "$PBSD")" && pwd)/$(basename "$PBSD")
DIGLINES=$(cd "$(dirname "$DIGLINES")" && pwd)/$(basename "$DIGLINES")

table=$(cd "$(dirname "$0")" && pwd)/diglines.txt
W=$(cd "$(dirname "$0")/../../src/records" && pwd)

newcase "digline: the kind and the status of every line in the table"
"$DIGLINES" "$table" >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_out ''
expect_quiet
[ "$rc" = 0 ] || cat "$T/out"

# The diff, through the reading of result files: of dig's own lines (";;")
# a failed lookup marks its block failed, any other is passed over.
newcase "the diff: a block failed for every failed lookup in the table, and for no other line of dig's"
rowno=0
while IFS= read -r row; do
	rowno=$((rowno + 1))
	case $row in '#'* | '') continue ;; esac
	IFS=$'\t' read -r kind status line <<<"$row"
	case $line in ';;'*) ;; *) continue ;; esac
	put old/010.001.002.0-24-inaddr.txt 'a.example.\n'
	mkdir -p new && printf 'a.example.\n%s\n' "$line" >new/010.001.002.0-24-inaddr.txt
	timeout 120 "$PBSD" old new >"$T/out" 2>"$T/err"
	rc=$?
	if [ "$kind" = failed ]; then
		want=1 && printf '10.1.2.0/24\tfailed in new\n' >"$T/expected"
	else
		want=0 && : >"$T/expected"
	fi
	if [ "$rc" != "$want" ] || ! cmp -s "$T/expected" "$T/out"; then
		fail "row $rowno ($kind): exit status $rc, expected $want; printed: $(head -c 300 "$T/out")"
	fi
	expect_quiet
done <"$table"

# What the records wrapper does with a line of each kind, one lookup alone
# and in a batch (-f): passes it on, drops it, or fails the lookup (its
# own line for the status, exit status 11).  dig says what comes before an
# answer (a warning, a retry, that it gave up) before the answer's
# comments, and in a batch between two answers.  In a batch the wrapper
# passes on each answer's header, its question with a blank line after
# it, and the records and dig's words between answers, not its retries;
# a last answer whose status is neither NOERROR nor NXDOMAIN is the
# batch's status 11, with no line of the wrapper's own.
act() {
	case $1/$2/$3 in
	answer/*/* | warning/*/* | failed/*/*) echo pass ;;
	question/batch/*) echo question ;;
	header/batch/NOERROR | header/batch/NXDOMAIN) echo pass ;;
	header/batch/*) echo batchfail ;;
	header/*/NOERROR | header/*/NXDOMAIN) echo drop ;;
	header/*/*) echo fail ;;
	*) echo drop ;;
	esac
}

# The next dig after the wrapper prints $T/lines and exits 0: the frame of
# an answer where the line stands in one, and the line.
newcase "the records wrapper: what it passes on, drops or fails for every line in the table"
# shellcheck disable=SC2016 # expanded by the next dig when it runs
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"$T/dig.log"\nexec cat "$T/lines"\n' >"$T/bin/dig"
got=';; Got answer:'
header=';; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 4711'
rowno=0
while IFS= read -r row; do
	rowno=$((rowno + 1))
	case $row in '#'* | '') continue ;; esac
	IFS=$'\t' read -r kind status line <<<"$row"
	for mode in alone batch; do
		case $mode/$kind in
		alone/warning | alone/retry | alone/failed) printf '%s\n' "$line" >"$T/lines" ;;
		*) printf '%s\n' "$got" "$header" "$line" >"$T/lines" ;;
		esac
		if [ "$mode" = batch ]; then
			PATH="$W:$T/bin:$PATH" timeout 60 dig +short -f /dev/null >"$T/out" 2>"$T/err"
		else
			PATH="$W:$T/bin:$PATH" timeout 60 dig +short -x 10.1.2.3 >"$T/out" 2>"$T/err"
		fi
		rc=$?
		case $(act "$kind" "$mode" "$status") in
		pass) want=0 && printf '%s\n' "$line" >"$T/expected" ;;
		question) want=0 && printf '%s\n\n' "$line" >"$T/expected" ;;
		drop) want=0 && : >"$T/expected" ;;
		fail) want=11 && printf ';; lookup failed: status %s\n' "$status" >"$T/expected" ;;
		batchfail) want=11 && printf '%s\n' "$line" >"$T/expected" ;;
		esac
		# a batch passes on the header of the frame's answer first
		if [ "$mode" = batch ]; then
			{ printf '%s\n' "$header" && cat "$T/expected"; } >"$T/expected.batch"
			mv "$T/expected.batch" "$T/expected"
		fi
		if [ "$rc" != "$want" ] || ! cmp -s "$T/expected" "$T/out"; then
			fail "row $rowno ($kind $status, $mode): exit status $rc, expected $want; printed: $(head -c 300 "$T/out")"
		fi
		expect_quiet
	done
done <"$table"

finish
