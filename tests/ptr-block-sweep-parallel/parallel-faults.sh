# ptr-block-sweep-parallel when one block goes wrong: a lookup that fails
# mid-line, a result that cannot be put in place, a kill between the move
# and the record, a status that names a host outside the run; and on the
# test hosts of parallel-lib.sh, a host without dig, a result that cannot
# be fetched, a home that fills up.  The state each case needs is held on
# cue (a lookup, a move) and waited for with a deadline.
# shellcheck disable=SC2046 # hosts gives one address a line, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../../scripts/netns.sh"
netns -u -- "$@"
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"
# the sequential runs sweep one lookup at a time, whatever the caller's setting
unset PTR_BLOCK_SWEEP_BATCH

# Runs as a sequential one would: one block's failure or the user's
# environment changes nothing but what the tool itself says.  Each row: a
# name, the stand-in's cue (for the sequential run as well), the user's
# environment (for the script alone), the status, the block that stops,
# where and how ("BLOCK HOST STATUS"), and the summary's counts.
while IFS='|' read -r name cue env want stop counts; do
	pcase "as a sequential run: $name"
	list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
	export "${cue?}"
	sequential "$T/run/list"
	# shellcheck disable=SC2086 # one variable a word
	env $env TMPDIR="$T/tmp" PATH="$T/bin:$PATH" "$PBSP" -j 1 list >"$T/out" 2>"$T/err"
	rc=$?
	expect_status "$want"
	[ "$seqrc" = "$want" ] || fail "the sequential run's status $seqrc, not $want"
	read -r sb sh ss <<<"$stop"
	out=
	for b in 10.1.2 10.1.3 10.1.4; do
		out+=$(ready "$b" 1)
		[ "$b" = "${sb:-}" ] && out+="Lookups for $sb.0/24 stopped at $sb.$sh: exit status $ss.\\n"
	done
	expect_out "$out"
	if [ -n "$stop" ]; then
		# the stopped block keeps the run for --resume (parallel-resume.sh)
		expect_errlines "ptr-block-sweep-parallel: $counts, T s" "ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
		[ -d "$rundir" ] || fail "the run directory is not kept"
		rm -rf "$rundir"
	else
		expect_summary "$counts"
	fi
	expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 $([ -n "$stop" ] && echo 2 || echo 0) :" "10.1.4.0/24 0 :"
	expect_as_sequential
	expect_nothing_left
done <<'EOF2'
a lookup that fails after writing part of a line stops its block only|DIGPART=10.1.3.17=9|PTR_BLOCK_SWEEP_BATCH=|2|10.1.3 17 9|3 blocks, 2 swept, 1 stopped, 0 failed, 0 left, 530 names found
the user's own PTR_BLOCK_SWEEP_BATCH=1 turns no batch on|DIGFAIL=|PTR_BLOCK_SWEEP_BATCH=1|0||3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found
EOF2

# A block whose result cannot be moved into its place (a directory holds
# its name) is not recorded as swept, and is said once, with mv's reason:
# its answers stay where the message says, and --resume puts them in place
# once the place is free, with no lookup.  The second block is held at host
# 100 until the third, which starts once the first has ended, is in place:
# the block is tried while the run goes on, and at its end.
pcase "a result that cannot be put in place: not recorded, kept where the message says"
list 10.1.3.0/24 10.1.2.0/24 10.1.4.0/24
sequential "$T/run/list"
mkdir 010.001.003.0-24-inaddr.txt
awaitfile 120 010.001.004.0-24-inaddr.txt "$T/err" && : >"$T/go" &
watcher=$!
DIGHOLD=10.1.2.100 runpar -j 2 list
wait "$watcher"
expect_status 3
expect_out "$(ready 10.1.3 1)$(ready 10.1.2 1)$(ready 10.1.4 1)"
[ "$(grep -c '^mv: ' "$T/err")" = 1 ] || fail "mv said $(grep -c '^mv: ' "$T/err") times why"
grep -v '^mv: ' "$T/err" >"$T/said"
mv "$T/said" "$T/err"
expect_errlines "ptr-block-sweep-parallel: 10.1.3.0/24: its result could not be put in place; it is in $rundir/1/out" \
	"ptr-block-sweep-parallel: 3 blocks, 2 swept, 0 stopped, 1 failed, 0 left, 512 names found, T s" \
	"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
cmp -s "$T/seq/010.001.003.0-24-inaddr.txt" "$rundir/1/out/010.001.003.0-24-inaddr.txt" ||
	fail "the answers are not in $rundir/1/out: $(find "$rundir/1" 2>&1 | head -c 200)"
expect_record "10.1.2.0/24 0 :" "10.1.4.0/24 0 :"
[ "$(cut -f 1 "$rundir/done" | sort)" = "$(printf '2\n3')" ] || fail "done record: $(tr '\t\n' ' |' <"$rundir/done")"
rmdir 010.001.003.0-24-inaddr.txt
: >"$T/dig.log"
runpar -j 2 --resume list
expect_status 0
expect_out ""
expect_summary "3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found"
expect_lookups
expect_record "10.1.3.0/24 0 :" "10.1.2.0/24 0 :" "10.1.4.0/24 0 :"
cat "$T/seq.dig.log" >"$T/dig.log"
expect_as_sequential
expect_nothing_left

# A status left in an unfinished run's block is taken at --resume only as
# a job writes it, naming one of the run's hosts: a block whose status
# names another is swept again, and what its directory held is not put in
# place.  The first block is cut short by SIGTERM, then given a result and
# a status.  Each row: the status's host, and whether it is taken.
while IFS='|' read -r login taken; do
	pcase "--resume of a block whose status names the host '$login'"
	list 10.1.2.0/24 10.1.3.0/24
	DIGWAIT=10.1.2.5 WAITFOR="$T/waiting $T/run/010.001.003.0-24-inaddr.txt" signalled TERM script -j 2 list
	[ "$how" = "signal 15" ] || fail "the first run ended by $how, not by SIGTERM"
	mkdir -p "$rundir/1/out"
	echo planted. >"$rundir/1/out/010.001.002.0-24-inaddr.txt"
	printf '0\t%s\n' "$login" >"$rundir/1/status"
	: >"$T/dig.log"
	runpar -j 2 --resume list
	expect_status 0
	if [ "$taken" = taken ]; then
		expect_out ""
		expect_lookups
		[ "$(cat 010.001.002.0-24-inaddr.txt)" = planted. ] || fail "the block's result was not taken"
		expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 257 names found"
	else
		expect_out "$(ready 10.1.2 1)"
		expect_lookups $(hosts 256 10.1.2)
		answers 10.1.2 0 255 >"$T/want"
		cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "010.001.002.0-24-inaddr.txt: $(head -c 100 010.001.002.0-24-inaddr.txt)"
		expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	fi
	expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :"
	expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
	expect_nothing_left
done <<'EOF2'
:|taken
x|swept again
a|swept again
EOF2

# A run killed outright once the first block's result is in place, before
# its record, leaves the block's status in its directory, its result in
# place and the block in the placing record: --resume takes the block as
# placed, and sweeps only the other.  The run is killed while the second
# block's lookup of host 5 waits; what the kill may not have cut short by
# then (the record, the removal of the directory) is undone.
pcase "a kill between the move and the done record: --resume does not sweep the block again"
list 10.1.2.0/24 10.1.3.0/24
sequential "$T/run/list"
DIGWAIT=10.1.3.5 WAITFOR="$T/waiting $T/run/010.001.002.0-24-inaddr.txt" signalledwithin 60 KILL group -j 1 list
[ "$how" = "signal 9" ] || fail "the script ended by $how, not by SIGKILL"
expect_nothing_left
cmp -s "$T/seq/010.001.002.0-24-inaddr.txt" 010.001.002.0-24-inaddr.txt || fail "the first block is not in place"
: >"$rundir/done"
mkdir -p "$rundir/1/out"
printf '0\t:\n' >"$rundir/1/status"
echo 1 >"$rundir/placing"
: >"$T/dig.log"
runpar -j 1 --resume list
expect_status 0
expect_out "$(ready 10.1.3 1)"
expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
expect_lookups $(hosts 256 10.1.3)
expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
cat "$T/seq.dig.log" >"$T/dig.log"
expect_as_sequential
expect_nothing_left

# The progress line counts a block that ended and is not recorded: the
# first block's result cannot be put in place (a directory holds its
# name), the second block's lookup of host 100 is held, and the line says
# 1 of 2 blocks, 256 + 100 lookups.
pcase "the progress line counts a block that ended before its record"
list 10.1.2.0/24 10.1.3.0/24
mkdir 010.001.002.0-24-inaddr.txt
DIGHOLD=10.1.3.100 TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" --progress -j 2 list >"$T/out" 2>"$T/err" &
pid=$!
awaitprogress "$pid" "1 of 2 blocks, 356 of 512 lookups"
[ -s "$rundir/done" ] && fail "the block was recorded though its result is not in place"
: >"$T/go"
wait "$pid"
rc=$?
expect_status 3
expect_record "10.1.3.0/24 0 :"
[ -f "$rundir/1/out/010.001.002.0-24-inaddr.txt" ] || fail "the first block's result is not kept in $rundir/1/out"

# --- on the test hosts
sshhosts
hostup a 192.0.2.2 192.0.2.1
hostup b 192.0.2.6 192.0.2.5
hosts="a b"

# A host without dig is left out before any block, in one line; with no
# host left the run ends, status 3, before any lookup.  Each row: the
# logins.  The host's own dig and the machine's are both out of its PATH.
for logins in a a,b; do
	hcase "a host without dig is left out: -S $logins"
	list 10.1.2.0/24 10.1.3.0/24
	mv "$H/a/bin/dig" "$H/a/dig"
	[ -L "$H/a/sys/dig" ] && mv "$H/a/sys/dig" "$H/a/sysdig"
	runpar -j 1 -S "$logins" list
	mv "$H/a/dig" "$H/a/bin/dig"
	[ -L "$H/a/sysdig" ] && mv "$H/a/sysdig" "$H/a/sys/dig"
	if [ "$logins" = a ]; then
		expect_status 3
		expect_errlines "ptr-block-sweep-parallel: a left out: dig is not on its PATH" \
			"ptr-block-sweep-parallel: no host left to sweep on"
		expect_files list
	else
		expect_status 0
		expect_errlines "ptr-block-sweep-parallel: a left out: dig is not on its PATH" \
			"ptr-block-sweep-parallel: 2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found, T s"
		expect_recorded 10.1.2 10.1.3
		expect_record "10.1.2.0/24 0 b" "10.1.3.0/24 0 b"
	fi
	[ -s "$H/a/dig.log" ] && fail "host a was asked $(wc -l <"$H/a/dig.log") lookups"
	expect_lookups
	expect_hosts_clean
	expect_nothing_left
done

# A block that ended on a host whose result cannot be fetched (its rsync
# fails) is said once, stays there, where the message says, and --resume
# fetches it with no lookup.
hcase "a block that could not be fetched stays on its host for --resume"
list 10.1.2.0/24
: >"$H/a/nosend"
runpar -j 1 -S a list
expect_status 3
expect_out "$(ready 10.1.2 1)"
line=$(grep '^ptr-block-sweep-parallel: 10\.1\.2\.0/24 ended on a but could not be fetched: it is there in ptr-block-sweep-parallel\.[0-9a-f]*/1/out/010\.001\.002\.0-24-inaddr\.txt$' "$T/err")
# beside rsync's own lines
grep '^ptr-block-sweep-parallel: ' "$T/err" >"$T/said"
mv "$T/said" "$T/err"
expect_errlines "${line:-a line that says where the block is}" \
	"ptr-block-sweep-parallel: 1 blocks, 0 swept, 0 stopped, 1 failed, 0 left, 0 names found, T s" \
	"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
pid=$(cat "$H/a/pid")
there=/proc/$pid/root$home/${line##* it is there in }
answers 10.1.2 0 255 | sed 's/\.$/.a./' >"$T/want"
# a FIFO there would hold the check for good
if [ ! -f "$there" ] || [ -L "$there" ] || ! cmp -s "$T/want" "$there"; then
	fail "not the block's answers where the message says: $there is $(stat -c %F "$there" 2>&1)"
fi
rm "$H/a/nosend"
runpar -j 1 -S a --resume list
expect_status 0
expect_out ""
expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"
expect_swept 10.1.2 a
[ "$(grep -c . "$H/a/dig.log")" = 256 ] || fail "$(grep -c . "$H/a/dig.log") lookups on a, not 256"
expect_record "10.1.2.0/24 0 a"
expect_hosts_clean
expect_nothing_left

# A job whose tool ends with status 3 (its file system full, after an
# answer that fitted) says so: the block fails, no space left on device.
hcase "a home that fills up on a host: no space left on device"
list 10.1.2.0/24 10.1.3.0/24
echo 10.1.3.100 >"$H/a/fillat"
runpar -j 1 -S a list
rm -f "/proc/$(cat "$H/a/pid")/root$home/fill"
expect_status 3
# beside rsync's own lines, for the status it did not find to bring back
[ "$(grep '^ptr-block-sweep-parallel: ' "$T/err" | sed -E 's/, [0-9]+\.[0-9] s$/, T s/')" = "$(printf '%s\n' \
	"ptr-block-sweep-parallel: 10.1.3.0/24 on a: not stored: no space left on device" \
	"ptr-block-sweep-parallel: 2 blocks, 1 swept, 0 stopped, 1 failed, 0 left, 256 names found, T s" \
	"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list")" ] ||
	fail "standard error: $(head -c 600 "$T/err" | tr '\n' '|')"
expect_swept 10.1.2 a
expect_record "10.1.2.0/24 0 a"
expect_hosts_clean
expect_nothing_left

finish
