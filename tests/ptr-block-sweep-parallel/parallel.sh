# ptr-block-sweep-parallel on this machine, with the stand-in dig: the same
# result files as a sequential run, the output grouped in list order, the
# list judged whole before any lookup, interrupts that end every job and
# keep every finished block, --resume, and runs that fail as failures.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

summary() { printf 'Last line reached.  %d prefix lines found \\n' "$1"; }

usage='Usage: ptr-block-sweep-parallel [-j JOBS] [-S SSHLOGIN[,SSHLOGIN...]] [-r | --records]
                                [--batch] [--resume] [--progress | --no-progress] LIST
  -j JOBS         blocks swept at once on each host, 1 to 999 (default 4)
  -S SSHLOGIN     GNU parallel'\''s ssh logins: host, user@host, N/host (N jobs there),
                  "ssh OPTION... user@host", : for this machine
  -r, --records   every answer as a record that names its address
  --batch         each block'\''s lookups asked of one dig first (the same results)
  --resume        go on with the unfinished run of LIST in this directory
  --progress      a progress line on standard error (the default on a terminal)
  --no-progress   none
  --help          print this text
  --version       print the version
'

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
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"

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
expect_summary "3 blocks, 2 swept, 1 stopped, 0 failed, 0 left, 529 names found"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt "$record"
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
EOF2

pcase "usage with an empty ssh login"
list 10.1.2.0/24
runpar -S "" list
expect_status 1
expect_out ""
expect_errlines "ptr-block-sweep-parallel: an empty ssh login" "$usage"
expect_lookups
expect_files list

pcase "-S with a remote host and no rsync here: the script's own note, status 3"
list 10.1.2.0/24
mkdir "$T/norsync"
for c in parallel setpriv flock; do ln -s "$(command -v "$c")" "$T/norsync/$c"; done
ln -s "$PBS" "$T/norsync/ptr-block-sweep"
TMPDIR=$T/tmp PATH=$T/norsync "$PBSP" -S somehost list >"$T/out" 2>"$T/err"
rc=$?
expect_status 3
expect_out ""
expect_errlines "ptr-block-sweep-parallel: rsync is not on PATH (GNU parallel brings the result files back with it)"
expect_lookups
expect_files list

pcase "--help prints the usage and exits 0"
runpar --help
expect_status 0
expect_out "$usage"
expect_quiet

pcase "--version prints the version of the package"
runpar --version
expect_status 0
want=$(sed -n 's/^project(ptr-block-sweep VERSION \([^ ]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
expect_out "ptr-block-sweep-parallel $want\n"
expect_quiet

# The progress line: by default on a terminal only, and there the lines of
# output clear it first; --progress and --no-progress choose.  Each row: a
# name, the options, whether script(1) gives a terminal, and whether the
# progress line shows.
while IFS=';' read -r name opts tty shows; do
	pcase "the progress line: $name"
	list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
	if [ "$tty" = terminal ]; then
		command -v script >/dev/null || { echo "skipped [$casename]: no script(1)"; continue; }
		# shellcheck disable=SC2016 # expanded by the shell that script(1) starts
		TMPDIR=$T/tmp PATH="$T/bin:$PATH" script -qec '"$PBSP" '"$opts"' -j 1 list; echo "status $?"' /dev/null >"$T/err" </dev/null
		grep -q "^status 0" "$T/err" || fail "on the terminal: $(tail -c 300 "$T/err")"
		grep -q "$(ready 10.1.4 1 | sed 's/\\n$//')" "$T/err" || fail "no output on the terminal"
	else
		# shellcheck disable=SC2086 # one option per word
		runpar $opts -j 1 list
		expect_status 0
		expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)"
	fi
	grep -q 'ptr-block-sweep-parallel: 3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found, [0-9.]* s' "$T/err" ||
		fail "no summary: $(tail -c 200 "$T/err")"
	if [ "$shows" = shows ]; then
		grep -aq $'\rptr-block-sweep-parallel: [0-9] of 3 blocks, [0-9]* of 768 lookups, [0-9]* lookups/s, [-0-9:]* left\e\\[K' "$T/err" ||
			fail "no progress line: $(head -c 300 "$T/err" | od -c | head -5)"
	else
		grep -aq 'lookups/s' "$T/err" && fail "a progress line: $(head -c 300 "$T/err")"
	fi
	expect_nothing_left
done <<'EOF2'
on a terminal;;terminal;shows
on a terminal, --no-progress;--no-progress;terminal;no
in a pipe;;pipe;no
in a pipe, --progress;--progress;pipe;shows
EOF2

# The progress line counts the lookups of a block under way, from the
# first seconds: with the one block held at host 100, it says 100 of 256
# lookups, and a time left, before any block has ended.
pcase "the progress line counts the lookups of a block under way"
list 10.1.2.0/24
DIGHOLD=10.1.2.100 TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" --progress list >"$T/out" 2>"$T/err" &
pid=$!
want=$'\r'"ptr-block-sweep-parallel: 0 of 1 blocks, 100 of 256 lookups, [0-9]+ lookups/s, [0-9]+:[0-9]{2} left"$'\e'"\\[K"
for _ in $(seq 1200); do
	grep -aqE "$want" "$T/err" && break
	kill -0 "$pid" 2>/dev/null || break
	sleep 0.05
done
grep -aqE "$want" "$T/err" || fail "no progress line with 100 of 256 lookups: $(tail -c 200 "$T/err" | tr '\r\033' '|~')"
: >"$T/go"
wait "$pid"
rc=$?
expect_status 0
expect_nothing_left

# A run left unfinished says last how to go on: with -r for a run in
# records mode, the list as given and quoted for the shell.  The run is
# cut short by SIGTERM in its first block.  Each row: the options, the
# list's name and what follows "to go on: ptr-block-sweep-parallel ".
while IFS=';' read -r opts name again; do
	pcase "the last line of an unfinished run: ${opts:+$opts }$name"
	list 10.1.2.0/24 10.1.3.0/24
	[ "$name" = list ] || mv -- list "$name"
	# shellcheck disable=SC2086 # one option per word
	DIGWAIT=10.1.2.5 signalled TERM script $opts -j 1 -- "$name"
	[ "$how" = "signal 15" ] || fail "the script ended by $how, not by SIGTERM"
	[ "$(tail -n 1 "$T/err")" = "ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel $again" ] ||
		fail "last line: $(tail -n 1 "$T/err")"
	expect_nothing_left
done <<'EOF2'
;list;--resume list
-r;list;-r --resume list
;my list;--resume my\ list
;-list;--resume -- -list
EOF2

# rfc2317dig N: the stand-in answers as a server with RFC 2317 delegation
# does for the hosts below N of every block, the target of the CNAME
# first, then the name; asked for records (records mode), as records
rfc2317dig() {
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
printf '%s\n' "\$*" >>"\$T/dig.log"
case " \$* " in *' +noshort '*) rec=1 ;; *) rec= ;; esac
addr=\$3
IFS=.
set -- \$addr
own=\$4.\$3.\$2.\$1.in-addr.arpa.
to=\$4.0-127.\$3.\$2.\$1.in-addr.arpa.
if [ "\$4" -lt $1 ]; then
	if [ -n "\$rec" ]; then
		printf '%s\tCNAME\t%s\n%s\tPTR\tname-for-%s.\n' "\$own" "\$to" "\$to" "\$addr"
	else
		printf '%s\nname-for-%s.\n' "\$to" "\$addr"
	fi
elif [ -n "\$rec" ]; then
	printf '%s\tPTR\tname-for-%s.\n' "\$own" "\$addr"
else
	printf 'name-for-%s.\n' "\$addr"
fi
DIG
}

# The names of the summary are names, counted as the nightly runner counts
# them: not the targets of RFC 2317 CNAMEs, and in records mode the PTR
# records alone.  Half of every block comes through a CNAME.  Each row: the
# options.
records=$(cd "$(dirname "$PBSP")/../lib/ptr-block-sweep/records" && pwd)
for opt in "" -r; do
	pcase "the summary counts names, not CNAME targets${opt:+: $opt}"
	list 10.1.2.0/24 10.1.3.0/24
	rfc2317dig 128
	SEQFIRST=${opt:+$records} sequential "$T/run/list"
	# shellcheck disable=SC2086 # one option or none
	runpar $opt -j 2 list
	expect_status 0
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	expect_as_sequential
	expect_nothing_left
done

# Records mode: every job's lookups go through the package's wrapper, as
# the tool's do with the wrapper first on PATH.
for opt in -r --records; do
	pcase "$opt: every job sweeps through the records wrapper"
	list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
	# PTR records, as dig gives them in records mode
	rfc2317dig 0
	SEQFIRST=$records sequential "$T/run/list"
	runpar "$opt" -j 2 list
	expect_status 0
	expect_summary "3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found"
	[ "$(grep -c '^+short -x [0-9.]* +noshort +noall +answer +comments +nottlid +nocl$' "$T/dig.log")" = 768 ] ||
		fail "lookups: $(head -n 2 "$T/dig.log" | tr '\n' '|')"
	expect_as_sequential
	expect_nothing_left
done

pcase "-r without the records wrapper beside the script: status 3, no lookup"
mkdir -p "$T/alone/bin"
cp "$PBSP" "$T/alone/bin/"
list 10.1.2.0/24
TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$T/alone/bin/ptr-block-sweep-parallel" -r list >"$T/out" 2>"$T/err"
rc=$?
expect_status 3
expect_errlines "ptr-block-sweep-parallel: records mode needs lib/ptr-block-sweep/records/dig beside the script's directory, which is not there"
expect_lookups
expect_files list

# concurrent SECONDS BLOCK...: a stand-in whose first lookup of each block
# leaves $T/began.BLOCK and waits until every one of these blocks has
# begun, SECONDS at most (then it leaves $T/waitedout.BLOCK), and writes
# to $T/underway.BLOCK how many blocks were under way (begun, their last
# lookup not yet asked) when it went on
concurrent() {
	local seconds=$1
	shift
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
count() { ls "\$T" | grep -c "^\$1\\."; }
case "\$3" in
*.0)
	block=\${3%.0}
	: >"\$T/began.\$block"
	i=0
	while [ \$(count began) -lt $# ]; do
		[ \$i -ge $((seconds * 20)) ] && { : >"\$T/waitedout.\$block"; break; }
		sleep 0.05
		i=\$((i + 1))
	done
	echo \$((\$(count began) - \$(count ended))) >"\$T/underway.\$block"
	;;
*.255) : >"\$T/ended.\${3%.255}" ;;
esac
exec "\$T/bin/dig.std" "\$@"
DIG
	chmod +x "$T/bin/dig"
}

# expect_at_once: the blocks of concurrent ran at once, none waited out
expect_at_once() {
	local late
	late=$(cd "$T" && compgen -G 'waitedout.*')
	[ -z "$late" ] || fail "not all blocks ran at once: $(cd "$T" && compgen -G 'began.*' | tr '\n' ' ')began, and these waited out: $(tr '\n' ' ' <<<"$late")"
}

# expect_underway N: never more than N blocks of concurrent under way at once
expect_underway() {
	local most
	most=$(cat "$T"/underway.* | sort -n | tail -1)
	[ "$most" -le "$1" ] || fail "$most blocks were under way at once, not $1 at most"
}

pcase "-S with n/: runs n jobs at once here, whatever -j says"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
concurrent 60 10.1.2 10.1.3 10.1.4
runpar -j 1 -S 3/: list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)"
expect_summary "3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found"
expect_at_once
expect_nothing_left

pcase "-j sets the jobs at once, here and for a login without n/"
list 10.1.2.0/24 10.1.3.0/24
concurrent 60 10.1.2 10.1.3
runpar -j 2 -S : list
expect_status 0
expect_at_once
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"

pcase "without -j four blocks run at once"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 10.1.5.0/24
concurrent 60 10.1.2 10.1.3 10.1.4 10.1.5
runpar list
expect_status 0
expect_at_once

pcase "without -j no more than four blocks run at once"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 10.1.5.0/24 10.1.6.0/24
# the first four wait 3 s for a fifth that must not come
concurrent 3 10.1.2 10.1.3 10.1.4 10.1.5 10.1.6
runpar list
expect_status 0
expect_underway 4

# killer ADDR WHOM: a stand-in that, at ADDR and only the first time, kills
# with SIGKILL the tool (WHOM=tool) or the job shell that started it
# (WHOM=job); the tool is the parent of the shell that runs the stand-in.
# WHOM=reader kills nothing: it gives the job's answer reader, the process
# that writes the result file in the job's directory, a limit of 1 KiB on
# the files it writes, as ulimit -f would.
killer() {
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
if [ "\$3" = $1 ] && [ ! -e "\$T/killed" ]; then
	: >"\$T/killed"
	if [ $2 = reader ]; then
		for p in /proc/[0-9]*; do
			case \$(readlink \$p/fd/1) in
			"\$(pwd -P)"/out/*) prlimit --pid "\${p#/proc/}" --fsize=1024 ;;
			esac
		done
	else
		tool=\$(cut -d' ' -f4 /proc/\$PPID/stat)
		[ $2 = job ] && tool=\$(cut -d' ' -f4 /proc/\$tool/stat)
		kill -KILL "\$tool"
	fi
fi
exec "\$T/bin/dig.std" "\$@"
DIG
	chmod +x "$T/bin/dig"
}

# A job that fails is a failed block: status 3, a line that names it, its
# result file not stored, the run directory kept; --resume then sweeps it
# alone and gives the files of a sequential run.  A reader that cannot
# write fails its block however the tool ended.  Each row: whom the
# stand-in strikes (see killer), what that does, and the line.
ulimit -c 0
# a write over a file size limit then fails (EFBIG), and the writer says so
trap '' XFSZ
while IFS=';' read -r whom what why; do
	pcase "a job whose $whom $what fails its block, --resume sweeps it"
	list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
	sequential "$T/run/list"
	killer 10.1.3.2 "$whom"
	runpar -j 2 list
	expect_status 3
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)"
	# the job's shell says so when the tool is killed
	sed -i '/^Killed$/d' "$T/err"
	expect_errlines "ptr-block-sweep-parallel: 10.1.3.0/24 on :: $why" \
		"ptr-block-sweep-parallel: 3 blocks, 2 swept, 0 stopped, 1 failed, 0 left, 512 names found, T s" \
		"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
	expect_files list 010.001.002.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt "$record" "$rundir"
	expect_record "10.1.2.0/24 0 :" "10.1.4.0/24 0 :"
	expect_nothing_left
	: >"$T/dig.log"
	runpar -j 2 --resume list
	expect_status 0
	expect_out "$(ready 10.1.3 1)"
	expect_lookups $(hosts 256 10.1.3)
	expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :" "10.1.4.0/24 0 :"
	expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt "$record"
	cat "$T/seq.dig.log" >"$T/dig.log"
	expect_as_sequential
done <<'EOF2'
tool;is killed;exit status 137
job;is killed;ended by signal 9
reader;cannot write;not stored: write error: File too large
EOF2
trap - XFSZ

# holder ADDR UNTIL [JOB [GONE]]: a stand-in whose first lookup of ADDR,
# by the job of the list's JOBth line if JOB is given, marks $T/waiting and
# waits until the file UNTIL appears, a minute at most ($T/toolong then
# says so); once that wait is over GONE has no name, as if the zone had
# changed meanwhile.  Each job works in the entry of the run directory
# named by its line's place in the list.
holder() {
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
case \$(pwd -P) in
${3:+*/$rundir/}${3:-*})
	if [ "\$3" = $1 ] && mkdir "\$T/held" 2>/dev/null; then
		: >"\$T/waiting"
		i=0
		while [ ! -e "$2" ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
		[ -e "$2" ] || : >"\$T/toolong"
		: >"\$T/released"
	fi
	;;
esac
[ -e "\$T/released" ] && export DIGSILENT="\${DIGSILENT:-} ${4:-}"
exec "\$T/bin/dig.std" "\$@"
DIG
	chmod +x "$T/bin/dig"
}

# A block listed twice keeps its later line's sweep, as in a sequential
# run, even when the earlier line's sweep ends last: its job waits at
# 10.1.2.5 until the later line's has ended and its result is in place
# (the only one there), then finds no name for
# 10.1.2.200, the zone having changed.  Each row: a name, and whether the
# earlier line's sweep is cut short there by SIGTERM and made by --resume.
while IFS=';' read -r name resume; do
	pcase "a block listed twice keeps its later line's sweep: $name"
	list 10.1.2.0/24 10.1.2.0/24
	sequential "$T/run/list"
	if [ -z "$resume" ]; then
		holder 10.1.2.5 "$T/run/010.001.002.0-24-inaddr.txt" 1 10.1.2.200
		runpar -j 2 list
		expect_out "$(ready 10.1.2 1)$(ready 10.1.2 1)"
	else
		holder 10.1.2.5 "$T/go" 1
		WAITFOR="$T/waiting $T/run/010.001.002.0-24-inaddr.txt" signalledwithin 60 TERM script -j 2 list
		[ "$how" = "signal 15" ] || fail "the script did not end by SIGTERM: $how"
		: >"$T/dig.log"
		DIGSILENT=10.1.2.200 runpar -j 2 --resume list
		expect_out "$(ready 10.1.2 1)"
		expect_lookups $(hosts 256 10.1.2)
		cat "$T/seq.dig.log" >"$T/dig.log"
	fi
	[ -e "$T/toolong" ] && fail "the earlier line's job waited a whole minute"
	expect_status 0
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 511 names found"
	expect_record "10.1.2.0/24 0 :" "10.1.2.0/24 0 :"
	expect_as_sequential
	expect_nothing_left
done <<'EOF2'
in one run;
the earlier line's made by --resume;resume
EOF2

pcase "a failed block and a stopped one give status 3"
list 10.1.2.0/24 10.1.3.0/24
killer 10.1.2.2 tool
DIGFAIL=10.1.3.17=9 runpar -j 1 list
expect_status 3
expect_record "10.1.3.0/24 2 :"

# Signals.  The first block hangs at host 5, the second ends and goes in
# its place; then the signal comes, to the whole group (as a terminal sends it) or to the
# script alone.  The run ends by that signal with nothing left running; the
# finished block is in place and recorded, the old file of the block cut
# short is untouched, and --resume sweeps only what was left.  A script
# that keeps the signal from GNU parallel would wait for the held lookup
# for ever: a minute after the signal it fails.  Each row: the signal, to
# whom, and the signal's number.
while IFS=' ' read -r sig whom n; do
	pcase "SIG$sig to the $whom: the finished blocks kept, then --resume"
	list 10.1.2.0/24 10.1.3.0/24
	echo old >010.001.002.0-24-inaddr.txt
	sequential "$T/run/list"
	echo old >"$T/old"
	DIGWAIT=10.1.2.5 WAITFOR="$T/waiting $T/run/010.001.003.0-24-inaddr.txt" signalledwithin 60 "$sig" "$whom" -j 2 list
	[ "$how" = "signal $n" ] || fail "the script did not end by SIG$sig: $how"
	if [ "$sig" != KILL ]; then
		[ "$(tail -n 1 "$T/err")" = "ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list" ] ||
			fail "last line: $(tail -n 1 "$T/err")"
	fi
	expect_nothing_left
	cmp -s "$T/old" 010.001.002.0-24-inaddr.txt || fail "the block cut short replaced the old file"
	# the finished block went in place and into the host record as it
	# ended, whatever came after
	answers 10.1.3 0 255 >"$T/want"
	cmp -s "$T/want" 010.001.003.0-24-inaddr.txt || fail "010.001.003.0-24-inaddr.txt is not the finished block's"
	expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record" "$rundir"
	expect_record "10.1.3.0/24 0 :"
	: >"$T/dig.log"
	runpar -j 2 --resume list
	expect_status 0
	expect_out "$(ready 10.1.2 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	expect_lookups $(hosts 256 10.1.2)
	cat "$T/seq.dig.log" >"$T/dig.log"
	expect_as_sequential
	expect_nothing_left
done <<'EOF2'
INT group 2
INT script 2
TERM group 15
TERM script 15
HUP group 1
HUP script 1
QUIT group 3
QUIT script 3
KILL script 9
EOF2

pcase "--resume after a kill between a block's record and the removal of its directory"
list 10.1.2.0/24 10.1.3.0/24
sequential "$T/run/list"
DIGWAIT=10.1.2.5 WAITFOR="$T/waiting $T/run/010.001.003.0-24-inaddr.txt" signalledwithin 60 TERM script -j 2 list
[ "$how" = "signal 15" ] || fail "the script did not end by SIGTERM: $how"
# 10.1.3 as such a kill leaves it: recorded, in place, its directory still there
mkdir "$rundir/2" && printf '0\t:\n' >"$rundir/2/status"
: >"$T/dig.log"
runpar -j 2 --resume list
expect_status 0
expect_out "$(ready 10.1.2 1)"
expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :"
expect_lookups $(hosts 256 10.1.2)
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
cat "$T/seq.dig.log" >"$T/dig.log"
expect_as_sequential
expect_nothing_left

pcase "--resume with a list other than the run's: one line, no lookup"
list 10.1.2.0/24 10.1.3.0/24
DIGWAIT=10.1.2.5 WAITFOR="$T/waiting $T/run/010.001.003.0-24-inaddr.txt" signalledwithin 60 TERM script -j 2 list
list 10.1.2.0/24 10.1.4.0/24
: >"$T/dig.log"
runpar --resume list
expect_status 1
expect_out ""
expect_errlines "ptr-block-sweep-parallel: list does not match the unfinished run in $rundir (without --resume a run starts afresh)"
expect_lookups
expect_files list 010.001.003.0-24-inaddr.txt "$record" "$rundir"
# without --resume the unfinished run is dropped, and the list swept whole
runpar list
expect_status 0
[ "$(grep -c . "$T/dig.log")" = 512 ] || fail "$(grep -c . "$T/dig.log") lookups, not 512"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt "$record"

# A second run in the directory of a run that is under way is refused, with
# or without --resume, and the first run finishes as if alone.  Each
# row: the second run's options.
for opts in "" --resume; do
	pcase "a second run beside one under way is refused${opts:+ with $opts}, the first keeps its work"
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	holder 10.1.3.5 "$T/go"
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" -j 1 list >"$T/first.out" 2>"$T/first.err" &
	first=$!
	if awaitfile 60 "$T/waiting" "$T/first.err"; then
		# shellcheck disable=SC2086 # one option a word
		runpar $opts list
		expect_status 3
		expect_out ""
		expect_errlines "ptr-block-sweep-parallel: another run is using $rundir in $T/run"
	fi
	: >"$T/go"
	wait "$first"
	rc=$?
	mv "$T/first.out" "$T/out"
	mv "$T/first.err" "$T/err"
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	expect_as_sequential
	expect_nothing_left
done

pcase "--resume with no unfinished run sweeps the whole list"
list 10.1.2.0/24 10.1.3.0/24
sequential "$T/run/list"
runpar --resume list
expect_status 0
expect_as_sequential

# snapshot DIR...: every file under the directories, its type, mode and size
snapshot() {
	find "$@" -printf '%p %y %m %s\n' 2>/dev/null | sort
}

# A run directory that is not this user's alone is not used: one line,
# status 3, before any lookup, and nothing in it or behind it is touched.
# Each row: what it is, the setup in the case's directory, the options, and
# the reason the line gives.
while IFS=';' read -r name setup opts why; do
	pcase "a run directory that $name is refused"
	list 10.1.2.0/24
	eval "$setup"
	snapshot "$T/run" "$T/elsewhere" >"$T/before"
	# shellcheck disable=SC2086 # one option a word
	runpar $opts list
	expect_status 3
	expect_out ""
	expect_errlines "ptr-block-sweep-parallel: $rundir in $T/run $why: a run directory must be a directory of this user's alone"
	expect_lookups
	[ "$(snapshot "$T/run" "$T/elsewhere")" = "$(cat "$T/before")" ] ||
		fail "files changed: $(diff "$T/before" <(snapshot "$T/run" "$T/elsewhere") | head -5 | tr '\n' ' ')"
	expect_nothing_left
done <<'EOF2'
is a link to an earlier run's;mkdir -p "$T/elsewhere/1" && printf '1\t0\t256\t:\n' >"$T/elsewhere/done" && ln -s "$T/elsewhere" "$rundir";;is a symbolic link
is a link to an earlier run's, with --resume;mkdir -p "$T/elsewhere/1" && printf '1\t0\t256\t:\n' >"$T/elsewhere/done" && ln -s "$T/elsewhere" "$rundir";--resume;is a symbolic link
is a file;echo x >"$rundir";;is not a directory
its group can write, as one cut short under umask 002;mkdir -m 775 "$rundir" && printf '1\t0\t0\t10.1.2.0/24\t0\t010.001.002.0-24-inaddr.txt\n' >"$rundir/blocks";--resume;can be written by others than its owner
others can write;mkdir -m 707 "$rundir";;can be written by others than its owner
EOF2

# The same for a run directory that another user made where others may
# write (a shared directory, or a sticky one as /tmp), with code for GNU
# parallel planted in its cache, with and without --resume: the code never
# runs.  As root the other user is made here; without root (a user
# namespace's root cannot write /etc/passwd either) these cases cannot be
# had: each says so, and in CI that is a failure.
seconduser
while IFS=';' read -r mode opts; do
	pcase "a run directory that another user made in a directory of mode $mode is refused${opts:+, with $opts}"
	nosecondusers && continue
	list 10.1.2.0/24
	chmod o+x "$ROOT" "$T"
	chmod "$mode" .
	# GNU parallel evaluates this file, once for each job it starts
	# shellcheck disable=SC2016 # expanded by the other user's shell
	asother sh -c '
		d=$1/parallel/tmp/sshlogin/$(hostname) && mkdir -p "$d" &&
		printf "system(\"id -u >>%s/planted.ran\"); 1;\n" "$PWD" >"$d/setpgrp_func" &&
		printf "1\t0\t0\t10.1.2.0/24\t0\t010.001.002.0-24-inaddr.txt\n" >"$1/blocks" && chmod -R a+rX "$1"' planter "$rundir" ||
		fail "the other user could not plant"
	snapshot "$T/run" >"$T/before"
	# shellcheck disable=SC2086 # one option a word
	runpar $opts list
	expect_status 3
	expect_errlines "ptr-block-sweep-parallel: $rundir in $T/run belongs to another user: a run directory must be a directory of this user's alone"
	expect_lookups
	[ -e planted.ran ] && fail "the planted code ran as $(head -n 1 planted.ran)"
	[ "$(snapshot "$T/run")" = "$(cat "$T/before")" ] ||
		fail "files changed: $(diff "$T/before" <(snapshot "$T/run") | head -5 | tr '\n' ' ')"
	expect_nothing_left
done <<'EOF2'
777;
777;--resume
1777;
1777;--resume
EOF2

# holdtool: the tool, through a wrapper first on PATH that holds its first
# run (the list check, after the run directory was entered and the engine's
# directory made there) until $T/go appears, a minute at most, having
# marked $T/waiting.  The check runs it with an empty environment: the
# wrapper knows its paths.
holdtool() {
	cat >"$T/bin/ptr-block-sweep" <<TOOL
#!/bin/sh
if $(command -v mkdir) "$T/toolheld" 2>/dev/null; then
	: >"$T/waiting"
	i=0
	while [ ! -e "$T/go" ] && [ \$i -lt 1200 ]; do $(command -v sleep) 0.05; i=\$((i + 1)); done
fi
exec "$PBS" "\$@"
TOOL
	chmod +x "$T/bin/ptr-block-sweep"
}

# A member of the current directory's group (mode 2775, as a group's
# shared directory is) renames the run directory away during the run and
# puts a directory of their own in its place, holding the engine's
# directory by its name (public in the engine's command line) with code in
# GNU parallel's cache.  The run goes on in its own directory, through its
# descriptor of it: the code never runs, nothing is read from or written
# to the planted directory, and the run's results are its own sweep's.
pcase "a run directory that a group member renames away during the run, planting code in its place"
if ! nosecondusers; then
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	sharedrun
	holdtool
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" -j 2 list >"$T/out" 2>"$T/err" &
	pid=$!
	awaitfile 60 "$T/waiting" "$T/err" && renameplant
	: >"$T/go"
	wait "$pid"
	rc=$?
	expect_unplanted
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	rm -rf "$rundir" moved "$T/bin/ptr-block-sweep"
	expect_as_sequential
	expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :"
	expect_nothing_left
fi
dropseconduser

# An unfinished run whose records hold what the script never writes, or
# resumed with options that shape the results otherwise than its own: one
# line, before any lookup, nothing run, nothing counted, the run kept.
# Each row: a name, what is done to the run directory, the options of
# --resume, its status and its line (%s: the run directory's path).
while IFS='|' read -r name tamper opts want why; do
	pcase "--resume of a run $name: refused"
	list 10.1.2.0/24 10.1.3.0/24
	DIGWAIT=10.1.2.5 WAITFOR="$T/waiting $T/run/010.001.003.0-24-inaddr.txt" signalled TERM script -j 2 list
	eval "$tamper"
	: >"$T/dig.log"
	# shellcheck disable=SC2086 # one option a word
	runpar $opts --resume list
	expect_status "$want"
	expect_out ""
	# shellcheck disable=SC2059 # the row's line is a format
	expect_errlines "ptr-block-sweep-parallel: $(printf "$why" "$T/run/$rundir")"
	expect_lookups
	[ -z "$(find "$T" -name F)" ] || fail "a record's text ran: $(find "$T" -name F)"
	expect_files list 010.001.003.0-24-inaddr.txt "$record" "$rundir"
	expect_nothing_left
done <<'EOF2'
with a command in a block's place in its done record|printf 'bblock[$(touch F)0]\t0\t128\t:\n' >>"$rundir/done"||3|the unfinished run in %s cannot be resumed: line 2 of its done record is not one of this script's
with an empty line in its done record|echo >>"$rundir/done"||3|the unfinished run in %s cannot be resumed: line 2 of its done record is not one of this script's
with a line of a number alone in its done record|echo 1 >>"$rundir/done"||3|the unfinished run in %s cannot be resumed: line 2 of its done record is not one of this script's
with a block not of the run in its done record|printf '3\t0\t256\t:\n' >>"$rundir/done"||3|the unfinished run in %s cannot be resumed: line 2 of its done record is not one of this script's
with a host not of the run in its done record|printf '1\t0\t256\tx\n' >>"$rundir/done"||3|the unfinished run in %s cannot be resumed: line 2 of its done record is not one of this script's
with NUL bytes at the end of its done record|printf '\0\0' >>"$rundir/done"||3|the unfinished run in %s cannot be resumed: line 2 of its done record is not one of this script's
with a NUL byte in a line of its done record|printf '1\t0\t256\0\t:\n' >>"$rundir/done"||3|the unfinished run in %s cannot be resumed: line 2 of its done record is not one of this script's
with a NUL byte in its remotes record|printf '\0' >>"$rundir/remotes"||3|the unfinished run in %s cannot be resumed: line 1 of its remotes record is not one of this script's
with a NUL byte in its placing record|printf '\0' >>"$rundir/placing"||3|the unfinished run in %s cannot be resumed: line 2 of its placing record is not one of this script's
with a NUL byte in its options record|printf 'records=0\n\0' >"$rundir/options"||3|the unfinished run in %s cannot be resumed: its options record is not one of this script's
with a NUL byte in its id record|printf '%s\0' "$(cat "$rundir/id")" >"$rundir/id"||3|the unfinished run in %s cannot be resumed: its id record is not one of this script's
begun bare, with -r|:|-r|1|the unfinished run in ptr-block-sweep-parallel.run was begun without -r: resume it without -r, or start afresh without --resume
with a batch line of another value in its options record|printf 'records=0\nbatch=yes\n' >"$rundir/options"|--batch|3|the unfinished run in %s cannot be resumed: its options record is not one of this script's
begun with --batch, without it|printf 'records=0\nbatch=1\n' >"$rundir/options"||1|the unfinished run in ptr-block-sweep-parallel.run was begun with --batch: resume it with --batch, or start afresh without --resume
begun with -r --batch, with --batch alone|printf 'records=1\nbatch=1\n' >"$rundir/options"|--batch|1|the unfinished run in ptr-block-sweep-parallel.run was begun with -r: resume it with -r, or start afresh without --resume
EOF2

# A current directory that GNU parallel or the shell could take for more
# than a name, or one with links where the script's own files are made:
# the run is as a sequential one, and nothing else happens.  Each row: a
# name, and the bash commands that make the directory and enter it.
while IFS='|' read -r name setup; do
	pcase "a current directory $name"
	list 10.1.2.0/24
	sequential "$T/run/list"
	echo keep >"$T/victim"
	eval "$setup"
	runpar list
	expect_status 0
	expect_out "$(ready 10.1.2 1)"
	expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"
	cmp -s "$T/seq/010.001.002.0-24-inaddr.txt" 010.001.002.0-24-inaddr.txt || fail "the result file differs"
	expect_record "10.1.2.0/24 0 :"
	expect_lookups $(hosts 256 10.1.2)
	[ "$(cat "$T/victim")" = keep ] || fail "a link's target was written: $(head -c 100 "$T/victim")"
	[ -z "$(find "$T" -name F)" ] || fail "code in the directory's name ran: $(find "$T" -name F)"
	expect_nothing_left
done <<'EOF2'
named sweep-{1}|mkdir 'sweep-{1}' && mv list 'sweep-{1}/' && cd 'sweep-{1}'
named as Perl for GNU parallel|mkdir '{=system(q{id >F}); $_=""=}' && mv list '{=system(q{id >F}); $_=""=}/' && cd '{=system(q{id >F}); $_=""=}'
whose name ends in a newline|mkdir $'nl\n' && mv list $'nl\n/' && cd $'nl\n'
with a link where the probe of the directory would go|ln -s "$T/victim" ptr-block-sweep-parallel.run.probe
with a link where the host record would be made|ln -s "$T/victim" ptr-block-sweep-parallel.hosts.new
EOF2

# holdlaststep: a stand-in mv that, the first time a job renames its
# status into place, holds that job there (10 s at most), as if it were
# still ending when the signal comes
holdlaststep() {
	cat >"$T/bin/mv" <<MV
#!/bin/sh
$(command -v mv) "\$@" || exit
for a; do :; done
if [ "\$a" = status ] && [ ! -e "\$T/held" ]; then
	: >"\$T/held"
	for _ in \$(seq 100); do sleep 0.1; done
fi
MV
	chmod +x "$T/bin/mv"
}

pcase "SIGTERM while a job that wrote its status ends: the block is kept"
list 10.1.2.0/24 10.1.3.0/24
sequential "$T/run/list"
holdlaststep
WAITFOR="$T/held" signalled TERM script -j 1 list
[ "$how" = "signal 15" ] || fail "the script ended by $how, not by SIGTERM"
cmp -s "$T/seq/010.001.002.0-24-inaddr.txt" 010.001.002.0-24-inaddr.txt || fail "the finished block is not in place"
expect_record "10.1.2.0/24 0 :"
expect_nothing_left
rm "$T/bin/mv"
: >"$T/dig.log"
runpar -j 1 --resume list
expect_status 0
expect_out "$(ready 10.1.3 1)"
expect_lookups $(hosts 256 10.1.3)

# A block goes in its place as soon as its job ends, not at the end of
# the run: the first block waits at host 5 (half a minute at most) until
# the second block's result file is in place.
pcase "a block goes in its place as soon as its job ends"
list 10.1.2.0/24 10.1.3.0/24
sequential "$T/run/list"
mv "$T/bin/dig" "$T/bin/dig.std"
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
if [ "$3" = 10.1.2.5 ]; then
	for _ in $(seq 300); do [ -e "$T/go" ] && break; sleep 0.1; done
	: >"$T/released"
fi
exec "$T/bin/dig.std" "$@"
DIG
chmod +x "$T/bin/dig"
(
	for _ in $(seq 300); do [ -e 010.001.003.0-24-inaddr.txt ] && break; sleep 0.1; done
	[ -e 010.001.003.0-24-inaddr.txt ] && [ ! -e "$T/released" ] && : >"$T/seen"
	: >"$T/go"
) &
watcher=$!
runpar -j 2 list
wait "$watcher"
expect_status 0
[ -e "$T/seen" ] || fail "the second block was put in place only once the first had ended"
cat "$T/seq.dig.log" >"$T/dig.log"
rm "$T/bin/dig" && mv "$T/bin/dig.std" "$T/bin/dig"
expect_as_sequential
expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :"
expect_nothing_left

# stirring: the processes that work in the case's directories and are
# neither stopped nor ended
stirring() {
	local p cwd st
	for p in /proc/[0-9]*; do
		cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
		case $cwd in
		"$T" | "$T"/*) ;;
		*) continue ;;
		esac
		st=$(sed 's/.*) //' "$p/stat" 2>/dev/null | cut -d' ' -f1)
		case $st in
		T | t | Z | X | '') ;;
		*) printf ' %s:%s' "${p#/proc/}" "$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null | head -c 60)" ;;
		esac
	done
}

# Ctrl-Z, as a terminal sends it to the script's process group: every
# process of the run stops, and no lookup is asked while it is stopped; fg
# (SIGCONT to the group) goes on to the end, as a sequential run.
pcase "Ctrl-Z stops the whole sweep, fg continues it"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 10.1.5.0/24
sequential "$T/run/list"
TMPDIR=$T/tmp PATH="$T/bin:$PATH" perl -e 'setpgrp(0, 0); exec @ARGV or exit 126' "$PBSP" -j 2 list >"$T/out" 2>"$T/err" &
pid=$!
for _ in $(seq 200); do
	[ "$(wc -l <"$T/dig.log")" -ge 20 ] && break
	sleep 0.05
done
kill -TSTP -- "-$pid"
# from elsewhere, so that this shell and what it starts are not counted
cd / || exit 1
for _ in $(seq 200); do
	moving=$(stirring)
	[ -z "$moving" ] && break
	sleep 0.05
done
cd "$T/run" || exit 1
[ -z "$moving" ] || fail "not stopped:$moving"
n=$(wc -l <"$T/dig.log")
[ "$n" -lt 1024 ] || fail "the lookups went on while the run was stopped: all $n were asked"
kill -CONT -- "-$pid"
wait "$pid"
rc=$?
expect_status 0
expect_summary "4 blocks, 4 swept, 0 stopped, 0 failed, 0 left, 1024 names found"
expect_as_sequential
expect_nothing_left

# Signals during the list check: a long list, so that the check takes a
# while, judged by one run of the tool (2000 lines) or by one a core (40000
# lines); the run ends by the signal, with no lookup and nothing left.
# Each row: the signal, to whom, its number, the lines, and the file that
# shows the check under way.
while read -r sig whom n lines shows; do
	pcase "SIG$sig to the $whom during the list check of $lines lines"
	for ((i = 0; i < lines; i++)); do echo "10.$((i / 256)).$((i % 256)).0/24"; done >list
	WAITFOR="$T/run/$rundir/$shows" signalled "$sig" "$whom" list
	[ "$how" = "signal $n" ] || fail "the script ended by $how, not by SIG$sig"
	expect_lookups
	expect_nothing_left
	expect_files list
done <<'EOF2'
TERM script 15 2000 check.out
HUP script 1 2000 check.out
INT script 2 2000 check.out
INT group 2 2000 check.out
TERM script 15 40000 check/1/out
INT group 2 40000 check/1/out
EOF2

# Standard output that cannot be written: status 1 and the one line.
for row in "closed:>&-:write error: standard output is closed" "/dev/full:>/dev/full:write error: No space left on device"; do
	IFS=: read -r name redir why <<<"$row"
	for lines in '10.1.2.0/24\n' '\n' '10.1.2.1/24\n' '10.1.2.0/24\n10.1.3.0/24\n10.1.4.0/24\n10.1.5.0/24\n10.1.6.0/24\n10.1.7.0/24\n'; do
		pcase "standard output $name, list $lines"
		# shellcheck disable=SC2059 # the list is a printf format
		printf "$lines" >list
		eval "TMPDIR=\$T/tmp PATH=\"\$T/bin:\$PATH\" \"\$PBSP\" list $redir 2>\"\$T/err\""
		rc=$?
		expect_status 1
		expect_errlines "ptr-block-sweep-parallel: $why"
		expect_nothing_left
	done
done

pcase "200,000 empty lines after a block: linear, no command-line limit"
{
	echo 10.1.2.0/24
	yes '' | head -n 200000
} >list
start=$SECONDS
runpar list
expect_status 0
[ "$(grep -c '^Last line reached\.  1 prefix lines found $' "$T/out")" = 200000 ] || fail "$(grep -c '^Last' "$T/out") summaries"
# a pass over the list per line would take hours; five minutes is room for
# a loaded machine
[ $((SECONDS - start)) -lt 300 ] || fail "$((SECONDS - start)) s for 200,000 empty lines"
expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"

# None of GNU parallel's own settings applies: each row sets one, then the
# run must be as a sequential one.  Each row: a name and the setting.
while IFS=';' read -r name setting; do
	pcase "GNU parallel's own settings do not apply: $name"
	mkdir -p "$T/home/.parallel" "$T/xdg/parallel"
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	(eval "$setting" && runpar -j 2 list && echo "$rc" >"$T/rc")
	rc=$(cat "$T/rc")
	expect_status 0
	[ -s "$T/out" ] || fail "nothing on standard output"
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	expect_as_sequential
done <<'EOF2'
PARALLEL;export PARALLEL=--dry-run
PARALLEL_SHELL;export PARALLEL_SHELL=/bin/false
PARALLEL_ENV;export PARALLEL_ENV='exit 5;'
~/.parallelrc;echo --tag >"$T/home/.parallelrc"; export HOME=$T/home
~/.parallel/config;echo --tag >"$T/home/.parallel/config"; export HOME=$T/home
XDG_CONFIG_HOME;echo --dry-run >"$T/xdg/parallel/config"; export XDG_CONFIG_HOME=$T/xdg
EOF2

pcase "GNU parallel's own settings do not apply: /etc/parallel/config"
if inmountns; then
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	mkdir -p "$T/etc/parallel" "$T/over" "$T/work"
	echo --tag >"$T/etc/parallel/config"
	# shellcheck disable=SC2016 # expanded by the bash in the mount namespace
	nsrun 'mount -t overlay overlay -o "lowerdir=$T/etc:/etc,upperdir=$T/over,workdir=$T/work" /etc || exit 99
		[ "$(cat /etc/parallel/config)" = --tag ] || exit 99' -j 2 list
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_as_sequential
fi

# A current directory that cannot be written: no lookup at all.
pcase "a current directory that cannot be written: status 3, no lookup"
if inmountns; then
	mkdir ro
	list 10.1.2.0/24
	cp list ro/
	nsrun 'mount --bind ro ro && mount -o remount,bind,ro ro && cd ro || exit 99' list
	expect_status 3
	expect_errlines "ptr-block-sweep-parallel: cannot make $rundir in $T/run/ro: the current directory must be writable"
	expect_lookups
	[ "$(ls -A ro)" = list ] || fail "files in the directory: $(ls -A ro)"
fi

# A current directory on a full file system: status 3 and one line that
# says so, no lookup, nothing of the run left.  Each row: the name, and the
# bytes freed after the filler filled it.
for row in "no page free:0" "one page free:4096"; do
	pcase "a current directory with ${row%%:*}: status 3, no lookup"
	inmountns || continue
	mkdir full
	list 10.1.2.0/24
	# shellcheck disable=SC2016 # expanded by the bash in the mount namespace
	nsrun 'mount -t tmpfs -o size=64k tmpfs full && cd full && cp ../list . || exit 99
		head -c 1M /dev/zero >fill 2>/dev/null
		truncate -s "-$1" fill || exit 99
		"$PBSP" list >"$T/out" 2>"$T/err"
		echo $? >"$T/rc"
		ls -A >"$T/left"
		exit 0' "${row#*:}"
	rc=$(cat "$T/rc")
	expect_status 3
	expect_out ""
	expect_errlines "ptr-block-sweep-parallel: cannot write in $rundir in $T/run/full: No space left on device"
	expect_lookups
	[ "$(cat "$T/left")" = "$(printf 'fill\nlist')" ] || fail "left in the directory: $(tr '\n' ' ' <"$T/left")"
done

# A disk that fills up during the sweep: the block that was being swept
# fails (status 3) and names the cause, its old file stays as it was, the
# blocks that ended are in place; --resume sweeps what was left.
pcase "a disk that fills up: the block fails, the old files stay"
if inmountns; then
	mkdir full
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	# the file system is 1 MiB: the filler fills it from 10.1.3.100 on, and
	# again at each later lookup of the block, since the run may free a
	# little space (the first block settling) after the first fill; the
	# resume comes after stopfill
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
case $3 in
10.1.3.*)
	if [ ! -e "$T/stopfill" ] && { [ -e "$T/filled" ] || [ "$3" = 10.1.3.100 ]; }; then
		: >"$T/filled"
		head -c 2M /dev/zero >>"$T/run/full/fill" 2>/dev/null
	fi
	;;
esac
exec "$T/bin/dig.std" "$@"
DIG
	chmod +x "$T/bin/dig"
	# shellcheck disable=SC2016 # expanded by the bash in the mount namespace
	nsrun 'mount -t tmpfs -o size=1m tmpfs full && cd full && cp ../list . &&
		echo old >010.001.003.0-24-inaddr.txt && chmod 644 010.001.003.0-24-inaddr.txt || exit 99
		"$PBSP" -j 1 list >"$T/out" 2>"$T/err"
		echo $? >"$T/rc"
		cp -p 010.001.003.0-24-inaddr.txt "$T/kept"
		cp 010.001.002.0-24-inaddr.txt "$T/swept"
		ls -A >"$T/left"
		: >"$T/stopfill"
		rm -f fill
		"$PBSP" -j 1 --resume list >"$T/out2" 2>"$T/err2"
		echo $? >"$T/rc2"
		cp 010.001.003.0-24-inaddr.txt "$T/resumed"
		exit 0' list
	rc=$(cat "$T/rc")
	expect_status 3
	# the job says why, or GNU parallel does when it cannot keep the job's output either
	grep -q -e 'ptr-block-sweep-parallel: 10.1.3.0/24 on :: not stored: write error: No space left on device' \
		-e '^parallel: Error: Is the disk full?' "$T/err" || fail "standard error: $(head -c 400 "$T/err")"
	grep -qx 'ptr-block-sweep-parallel: 2 blocks, 1 swept, 0 stopped, 1 failed, 0 left, 256 names found, [0-9.]* s' "$T/err" ||
		fail "no summary: $(tail -n 1 "$T/err")"
	if [ "$(cat "$T/kept")" != old ] || [ "$(stat -c %a "$T/kept")" != 644 ]; then
		fail "the old file was changed: $(stat -c %a "$T/kept") $(head -c 60 "$T/kept")"
	fi
	cmp -s "$T/seq/010.001.002.0-24-inaddr.txt" "$T/swept" || fail "the finished block is not in place"
	grep -qx "$rundir" "$T/left" || fail "no run directory left: $(cat "$T/left")"
	[ "$(cat "$T/rc2")" = 0 ] || fail "--resume exit status $(cat "$T/rc2"): $(cat "$T/err2")"
	cmp -s "$T/seq/010.001.003.0-24-inaddr.txt" "$T/resumed" || fail "--resume did not sweep the block"
fi

finish
