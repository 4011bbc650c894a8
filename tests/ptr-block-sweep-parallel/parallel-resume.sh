# ptr-block-sweep-parallel --resume, with the stand-in dig: what an
# unfinished run records and what a resume takes from it, a run directory
# that another user made or tampered with, and code planted for GNU
# parallel, which never runs.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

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

# asked_only BLOCK...: the lookups since $T/dig.log was emptied are those
# of these blocks whole, in any order; and they are what expect_as_sequential
# takes for the sequential run's, which then checks the result files
asked_only() {
	local b
	for b; do hosts 256 "$b"; done | sed 's/^/+short -x /' >"$T/seq.dig.log"
	[ "$(sort "$T/seq.dig.log")" = "$(sort "$T/dig.log")" ] ||
		fail "lookups: $(grep -c . "$T/dig.log"), not those of $* whole: $(diff <(sort "$T/seq.dig.log") <(sort "$T/dig.log") | head -3 | tr '\n' ' ')"
}

# A block whose sweep stopped on a failed lookup keeps the run, status 2,
# and --resume with every lookup answered sweeps that block again and no
# other: its lookups alone, a line that says how many, status 0, and then
# what an uninterrupted run leaves.  Each row: a name, the list, the
# stand-in's cue for the first run, the first run's counts, the blocks
# swept again in list order and the line of the resume that says so.
while IFS='|' read -r name blocks cue counts again said; do
	pcase "--resume after a run with $name sweeps the stopped blocks again"
	# shellcheck disable=SC2086 # one block a word
	list $blocks
	sequential "$T/run/list"
	eval "$cue runpar -j 3 list"
	expect_status 2
	expect_errlines "ptr-block-sweep-parallel: $counts, T s" "ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
	# shellcheck disable=SC2046 # one file a word
	expect_files list $(ls "$T/seq") "$record" "$rundir"
	: >"$T/dig.log"
	runpar -j 3 --resume list
	expect_status 0
	# shellcheck disable=SC2086 # one block a word
	expect_out "$(for b in $again; do ready "$b" 1; done)"
	n=$(wc -w <<<"$blocks")
	expect_errlines "ptr-block-sweep-parallel: $said" \
		"ptr-block-sweep-parallel: $n blocks, $n swept, 0 stopped, 0 failed, 0 left, $((n * 256)) names found, T s"
	# shellcheck disable=SC2086 # one block a word
	asked_only $again
	lines=()
	for b in $blocks; do lines+=("$b 0 :"); done
	expect_record "${lines[@]}"
	expect_as_sequential
	[ ! -e "$rundir" ] || fail "the run directory is still there"
	expect_nothing_left
done <<'EOF2'
a lookup failed in the middle of a block|10.1.2.0/24 10.1.3.0/24 10.1.4.0/24|DIGFAIL=10.1.3.17=9|3 blocks, 2 swept, 1 stopped, 0 failed, 0 left, 529 names found|10.1.3|1 stopped block swept again
the first block's last lookup failed|10.1.2.0/24 10.1.3.0/24 10.1.4.0/24|DIGFAIL=10.1.2.255=10|3 blocks, 2 swept, 1 stopped, 0 failed, 0 left, 767 names found|10.1.2|1 stopped block swept again
a failed lookup that wrote part of a line|10.1.2.0/24 10.1.3.0/24 10.1.4.0/24|DIGPART=10.1.3.17=9|3 blocks, 2 swept, 1 stopped, 0 failed, 0 left, 530 names found|10.1.3|1 stopped block swept again
a block listed twice that stopped both times|10.1.2.0/24 10.1.3.0/24 10.1.2.0/24|DIGFAIL=10.1.2.17=9|3 blocks, 1 swept, 2 stopped, 0 failed, 0 left, 290 names found|10.1.2 10.1.2|2 stopped blocks swept again
EOF2

pcase "a block that stops again on --resume keeps the run, until a resume sweeps it whole"
list 10.1.2.0/24 10.1.3.0/24
sequential "$T/run/list"
DIGFAIL=10.1.3.17=9 runpar -j 2 list
expect_status 2
: >"$T/dig.log"
DIGFAIL=10.1.3.17=9 runpar -j 2 --resume --status-file "$T/state" list
expect_status 2
expect_out "$(ready 10.1.3 1)Lookups for 10.1.3.0/24 stopped at 10.1.3.17: exit status 9.\n"
expect_errlines "ptr-block-sweep-parallel: 1 stopped block swept again" \
	"ptr-block-sweep-parallel: 2 blocks, 1 swept, 1 stopped, 0 failed, 0 left, 273 names found, T s" \
	"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
expect_lookups $(hosts 18 10.1.3)
expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 2 :"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record" "$rundir"
# the status file counts the whole list, the block swept again once
[ "$(sed -E 's/^seconds=.*/seconds=T/' "$T/state" | tr '\n' ' ')" = "status=2 blocks=2 swept=1 stopped=1 failed=0 left=0 names=273 seconds=T " ] ||
	fail "status file: $(tr '\n' ' ' <"$T/state")"
# each block in the done record once, the stopped one by its last sweep
[ "$(sort "$rundir/done" | tr '\t\n' ' |')" = "1 0 256 :|2 2 17 :|" ] || fail "done record: $(tr '\t\n' ' |' <"$rundir/done")"
: >"$T/dig.log"
runpar -j 2 --resume list
expect_status 0
expect_out "$(ready 10.1.3 1)"
expect_errlines "ptr-block-sweep-parallel: 1 stopped block swept again" \
	"ptr-block-sweep-parallel: 2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found, T s"
asked_only 10.1.3
expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :"
rm -f "$T/state"
expect_as_sequential
expect_nothing_left

# A run directory of the records' forms as they always were, from a run
# cut short by a signal after a block had stopped: --resume sweeps the
# stopped block and the one never finished, and not the one swept whole.
pcase "--resume of a run cut short after a block stopped sweeps it and the unfinished one"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
sequential "$T/run/list"
DIGFAIL=10.1.2.17=9 DIGWAIT=10.1.4.5 WAITFOR="$T/waiting $T/run/010.001.002.0-24-inaddr.txt $T/run/010.001.003.0-24-inaddr.txt" \
	signalledwithin 60 TERM script -j 3 list
[ "$how" = "signal 15" ] || fail "the script did not end by SIGTERM: $how"
[ "$(sort "$rundir/done" | tr '\t\n' ' |')" = "1 2 17 :|2 0 256 :|" ] || fail "done record: $(tr '\t\n' ' |' <"$rundir/done")"
: >"$T/dig.log"
runpar -j 3 --resume list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.4 1)"
expect_errlines "ptr-block-sweep-parallel: 1 stopped block swept again" \
	"ptr-block-sweep-parallel: 3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found, T s"
asked_only 10.1.2 10.1.4
expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :" "10.1.4.0/24 0 :"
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

finish
