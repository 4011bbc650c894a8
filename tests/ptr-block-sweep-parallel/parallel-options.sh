# ptr-block-sweep-parallel's command line, with the stand-in dig: the
# usage, -S, --help and --version, the progress line, records mode and the
# jobs at once.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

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
awaitprogress "$pid" "0 of 1 blocks, 100 of 256 lookups"
: >"$T/go"
wait "$pid"
rc=$?
expect_status 0
expect_nothing_left

# The progress line takes a block's count from its progress file only as
# the tool keeps it there: a regular file, no link, of three digits up to
# 256 and a newline; anything else counts 0.  With the block held at host
# 100, a file is renamed onto the progress file; each row: what the file
# is, how it is made, and the count that the lines after it say.
while IFS='|' read -r name make shows; do
	pcase "the progress line and a progress file that is $name"
	list 10.1.2.0/24
	DIGHOLD=10.1.2.100 TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" --progress list >"$T/out" 2>"$T/err" &
	pid=$!
	awaitprogress "$pid" "0 of 1 blocks, 100 of 256 lookups"
	printf '200\n' >"$T/count"
	eval "$make"
	size=$(stat -c %s "$T/err")
	mv -f "$T/placed" "$rundir/1/progress"
	want=$'\r'"ptr-block-sweep-parallel: 0 of 1 blocks, $shows of 256 lookups, "
	for _ in $(seq 1200); do
		tail -c "+$((size + 1))" "$T/err" | grep -aqF "$want" && break
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.05
	done
	tail -c "+$((size + 1))" "$T/err" | grep -aqF "$want" ||
		fail "no progress line with $shows of 256 lookups: $(tail -c 200 "$T/err" | tr '\r\033' '|~')"
	[ "$shows" = 200 ] || ! tail -c "+$((size + 1))" "$T/err" | grep -aqF "200 of 256" ||
		fail "the file was taken: $(tail -c 200 "$T/err" | tr '\r\033' '|~')"
	: >"$T/go"
	wait "$pid"
	rc=$?
	expect_status 0
	expect_nothing_left
done <<'EOF2'
a regular file of the form|cp "$T/count" "$T/placed"|200
a link to a file of the form|ln -s "$T/count" "$T/placed"|0
without its newline|printf 200 >"$T/placed"|0
above 256|printf '257\n' >"$T/placed"|0
EOF2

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

finish
