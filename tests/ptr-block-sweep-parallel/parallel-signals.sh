# ptr-block-sweep-parallel interrupted, with the stand-in dig: a job or
# the tool killed, signals to the script and to its group, Ctrl-Z and fg,
# every finished block kept, and output that cannot be written.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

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

# Signals during the list check: the list is a FIFO whose writer holds it
# open after its first line, so that the check waits for the rest: the
# run ends by the signal at once (within 20 s, or it is killed), with no
# lookup and nothing left.  Each row: the signal, to whom, its number.
while read -r sig whom n; do
	pcase "SIG$sig to the $whom during the list check"
	mkfifo list
	{
		echo 10.1.2.0/24
		: >"$T/fed"
		for _ in $(seq 1200); do
			[ -e "$T/go" ] && break
			sleep 0.05
		done
	} >list &
	writer=$!
	WAITFOR=$T/fed signalledwithin 20 "$sig" "$whom" list
	: >"$T/go"
	wait "$writer"
	[ "$how" = "signal $n" ] || fail "the script ended by $how, not by SIG$sig"
	expect_lookups
	expect_nothing_left
	expect_files list
done <<'EOF2'
TERM script 15
HUP script 1
INT script 2
INT group 2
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

finish
