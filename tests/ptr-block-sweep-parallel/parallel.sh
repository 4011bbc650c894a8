# ptr-block-sweep-parallel on this machine, with the stand-in dig: the same
# result files as a sequential run, the output grouped in list order, the
# list judged whole before any lookup, the TMPDIR it is given and the
# names a list may have.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

# The same lists as a sequential run: each row is a name, the list (a
# printf format), the output expected of the script, and the counts of its
# summary.  Each block is swept by a run of its own, so every announcement
# says linecount=1, and a summary counts the blocks of its own run.
while IFS=';' read -r name lines want counts; do
	pcase "as a sequential run: $name"
	# shellcheck disable=SC2059 # the list is a printf format
	printf "$lines" >list
	sequential "$T/run/list"
	runpar -j 3 list
	expect_status "$seqrc"
	expect_out "$want"
	expect_summary "$counts"
	expect_as_sequential
	expect_nothing_left
done <<EOF2
one block;10.1.2.0/24\n;$(ready 10.1.2 1);1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found
a block twice, summaries, text around a prefix;\n10.1.2.0/24\nroute 192.168.1.000/24 via gw\n\n10.1.2.0/24\n\n\n;$(summary 0)$(ready 10.1.2 1)$(ready 192.168.1 1)$(summary 1)$(ready 10.1.2 1)$(summary 1)$(summary 1);3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found
more blocks than jobs;10.1.2.0/24\n10.1.3.0/24\n10.1.4.0/24\n10.1.5.0/24\n10.1.6.0/24\n223.255.255.0/24\n;$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)$(ready 10.1.5 1)$(ready 10.1.6 1)$(ready 223.255.255 1);6 blocks, 6 swept, 0 stopped, 0 failed, 0 left, 1536 names found
a last line without its newline;10.1.2.0/24\n\n10.1.3.0/24;$(ready 10.1.2 1)$(summary 1)$(ready 10.1.3 1);2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found
no block at all;\n\n;$(summary 0)$(summary 0);0 blocks, 0 swept, 0 stopped, 0 failed, 0 left, 0 names found
EOF2

pcase "the host record: every block, its status and where it was swept, in list order"
list 10.1.2.0/24 10.1.3.0/24 10.1.2.0/24
DIGFAIL=10.1.3.17=9 runpar -j 3 list
expect_status 2
expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 2 :" "10.1.2.0/24 0 :"
# the stopped block keeps the run, for --resume
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record" "$rundir"

pcase "an old result file is replaced"
list 10.1.2.0/24
echo old >010.001.002.0-24-inaddr.txt
sequential "$T/run/list"
runpar list
expect_status 0
expect_as_sequential

pcase "an empty list"
: >list
runpar list
expect_status 0
expect_out ""
expect_summary "0 blocks, 0 swept, 0 stopped, 0 failed, 0 left, 0 names found"
expect_lookups
expect_files list

pcase "a stopped block gives status 2, the output stays in list order"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
# the first block ends last, after the one that fails
mv "$T/bin/dig" "$T/bin/dig.std"
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
[ "$3" = 10.1.2.0 ] && sleep 1
exec "$T/bin/dig.std" "$@"
DIG
chmod +x "$T/bin/dig"
DIGFAIL=10.1.3.17=9 runpar -j 3 list
expect_status 2
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)Lookups for 10.1.3.0/24 stopped at 10.1.3.17: exit status 9.\n$(ready 10.1.4 1)"
expect_errlines "ptr-block-sweep-parallel: 3 blocks, 2 swept, 1 stopped, 0 failed, 0 left, 529 names found, T s" \
	"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt "$record" "$rundir"
answers 10.1.3 0 16 >"$T/want"
cmp -s "$T/want" 010.001.003.0-24-inaddr.txt || fail "010.001.003.0-24-inaddr.txt: $(head -c 200 010.001.003.0-24-inaddr.txt)"
answers 10.1.2 0 255 >"$T/want"
cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "010.001.002.0-24-inaddr.txt differs"
[ "$(grep -c . "$T/dig.log")" = $((256 + 18 + 256)) ] || fail "$(grep -c . "$T/dig.log") lookups, not $((256 + 18 + 256))"
expect_nothing_left

# Refused lists: the tool's own message and status 1, no lookup at all and
# no result file, however many good blocks come first.  Each row: a name,
# the list (a printf format), the name given to the script, the message.
good='10.1.2.0/24\n10.1.3.0/24\n\n10.1.4.0/24\n10.1.5.0/24\n10.1.6.0/24\n'
while IFS=';' read -r name lines arg want; do
	pcase "refused: $name"
	mkdir adir
	# shellcheck disable=SC2059 # the list is a printf format
	printf "$lines" >list
	runpar "$arg"
	expect_status 1
	expect_out "$want"
	expect_quiet
	expect_lookups
	expect_files list adir
	expect_nothing_left
done <<EOF2
a bad line late in the list;${good}10.1.2.1/24\n;list;Expecting at least one zero before the slash. Exiting. p = 12 string = 10.1.2.1/24\n\n
an octet out of range last;${good}10.300.1.0/24\n;list;Expecting ccc in 0 to 255 range. Exiting.\n
a last line without a 24;${good}x 10.1.2.0/25\n;list;Expecting "24" after first first '/'. Exiting. p = 14 string = x 10.1.2.0/25\n\n
a line over the limit;${good}$(printf '%0199d' 0)\n;list;Line length limit of 199 exceeded. Exiting.\n
a list that cannot be opened;$good;no such list;Can't open no such list input file.\n
a relative name with ..;$good;../nothing/list;Can't open ../nothing/list input file.\n
a directory;$good;adir;Can't read adir input file.\n
the current directory;$good;.;Can't read . input file.\n
EOF2

# The list check asks no resolver and sweeps nothing, whatever TMPDIR or
# PATH hold: a list refused late gives no lookup at all, and a good one the
# sweep alone.  Each row: a name, TMPDIR, and a setup in the case's directory.
while IFS=';' read -r name tmpdir setup; do
	pcase "the list check, $name"
	eval "$setup"
	# shellcheck disable=SC2059 # the list is a printf format
	printf "${good}10.1.2.1/24\n" >bad
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	TMPDIR=$(eval "echo \"$tmpdir\"") PATH="$T/bin:$PATH" "$PBSP" bad >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 1
	expect_lookups
	TMPDIR=$(eval "echo \"$tmpdir\"") PATH="$T/bin:$PATH" "$PBSP" list >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	rm bad
	expect_as_sequential
	expect_nothing_left
done <<'EOF2'
a colon in TMPDIR;$T/a:b;mkdir "$T/a:b"
a relative TMPDIR;../rel;mkdir ../rel
a TMPDIR that is not there;$T/none;:
a TMPDIR that is a file;$T/file;: >"$T/file"
EOF2

# The same in a private mount namespace: a TMPDIR mounted noexec, and one
# that is full.
for row in "noexec:mount -t tmpfs -o noexec tmpfs \"\$T/tmp\"" \
	"full:mount -t tmpfs -o size=16k tmpfs \"\$T/tmp\" && { head -c 1M /dev/zero >\"\$T/tmp/fill\" 2>/dev/null; :; }"; do
	pcase "the list check, a TMPDIR mounted ${row%%:*}"
	inmountns || continue
	# shellcheck disable=SC2059 # the list is a printf format
	printf "${good}10.1.2.1/24\n" >bad
	list 10.1.2.0/24
	sequential "$T/run/list"
	nsrun "${row#*:} || exit 99" bad
	expect_status 1
	expect_lookups
	nsrun "${row#*:} || exit 99" list
	expect_status 0
	expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"
	rm bad
	expect_as_sequential
done

# A job's TMPDIR is absolute and the run's own, inside its run directory,
# though the job works in its block's directory: a dig wrapper of the
# user's that makes a temporary file at every lookup sweeps as the tool
# alone does, and its files go with the run.
pcase "a dig wrapper that makes a temporary file in TMPDIR at every lookup"
list 10.1.2.0/24 10.1.3.0/24
tempdig
mkdir "$T/seqtmp"
TMPDIR=$T/seqtmp sequential "$T/run/list"
rm -rf "$T/seqtmp" "$T/tempdig.log" "$T/tempdig.dirs"
runpar -j 2 list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
expect_as_sequential
expect_tempdig
expect_nothing_left

# A block's result may hold 16 MiB, 256 lookups of a DNS message's most,
# and no more: a stand-in whose every answer is 64 KiB gives exactly that,
# which is put in place; with one byte more the block fails, its result
# removed, said once.  Each pass: the bytes more than 64 KiB in the last answer.
for more in 0 1; do
	pcase "a result of 16 MiB and $more bytes more"
	list 10.1.2.0/24
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
n=65535
[ "\$3" = 10.1.2.255 ] && n=\$((n + $more))
head -c "\$n" /dev/zero | tr '\000' a
echo
DIG
	chmod +x "$T/bin/dig"
	runpar list
	expect_out "$(ready 10.1.2 1)"
	if [ "$more" = 0 ]; then
		expect_status 0
		expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"
		[ "$(stat -c %s 010.001.002.0-24-inaddr.txt)" = 16777216 ] || fail "the result file is not the 16 MiB swept"
	else
		expect_status 3
		expect_errlines "ptr-block-sweep-parallel: 10.1.2.0/24 on :: its result is over 16 MiB, more than the answers of 256 lookups can be: not stored" \
			"ptr-block-sweep-parallel: 1 blocks, 0 swept, 0 stopped, 1 failed, 0 left, 0 names found, T s" \
			"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
		expect_files list "$record" "$rundir"
		[ -z "$(find . -size +1M)" ] || fail "kept: $(find . -size +1M)"
	fi
	expect_nothing_left
done

pcase "a list named from above its directory"
mkdir sub
list 10.1.2.0/24
mv list sub/
cd sub || exit 1
sequential "$T/run/sub/list"
runpar ../sub/list
expect_status 0
expect_out "$(ready 10.1.2 1)"
cd .. || exit 1
expect_files sub
cmp -s "$T/seq/010.001.002.0-24-inaddr.txt" sub/010.001.002.0-24-inaddr.txt || fail "the result file differs"

# Usage errors: one line on standard error that says what was wrong,
# naming the option or argument, then the usage text there as well, status
# 1, nothing on standard output, nothing else done.  Each row: the
# arguments (split at blanks) and the line.
while IFS=';' read -r args why; do
	pcase "usage with arguments '$args'"
	list 10.1.2.0/24
	# shellcheck disable=SC2086 # one argument per word
	runpar $args
	expect_status 1
	expect_out ""
	expect_errlines "ptr-block-sweep-parallel: $why" "$usage"
	expect_lookups
	expect_files list
done <<'EOF2'
;no list given
list other;one list only, not 2
-j 0 list;-j takes 1 to 999 jobs, not '0'
-j x list;-j takes 1 to 999 jobs, not 'x'
-j 1000 list;-j takes 1 to 999 jobs, not '1000'
-j -3 list;-j takes 1 to 999 jobs, not '-3'
-j;-j needs a number of jobs
-x list;unknown option: -x
--jobs=3 list;unknown option: --jobs=3
--bogus;unknown option: --bogus
-S;-S needs an ssh login
-S , list;an empty ssh login in ','
-S a,,b list;an empty ssh login in 'a,,b'
-S 0/: list;ssh login '0/:': the jobs before / are 1 to 999
-S 2000/: list;ssh login '2000/:': the jobs before / are 1 to 999
-S /: list;ssh login '/:': only a number of jobs may stand before /
-S a/: list;ssh login 'a/:': only a number of jobs may stand before /
-S 2/ list;ssh login '2/': the jobs before / are 1 to 999
-S @web list;ssh login '4/@web': host groups are not supported
-S ops:secret@host list;ssh login '4/ops:secret@host': no passwords, use a key or an agent
--status-file;--status-file needs a file
--status-file= list;--status-file needs a file
EOF2

finish
