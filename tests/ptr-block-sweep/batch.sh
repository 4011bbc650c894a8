# shellcheck shell=bash
# The tool's batch mode (PTR_BLOCK_SWEEP_BATCH=1) against a stand-in dig
# that takes batches (batch-lib.sh).  Every case runs the same list per
# lookup and in batch mode, and the two must print, exit and leave the same.
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/batch-lib.sh"

# awaittool PID: the tool started in the background as PID has ended, in
# half a minute at most (one that hangs is ended then, with the process
# group of its lookup); sets rc
awaittool() {
	local f stat ppid
	for _ in $(seq 600); do
		running "$1" || break
		sleep 0.05
	done
	if running "$1"; then
		fail "the tool hangs"
		for f in /proc/[0-9]*/stat; do
			{ read -r stat <"$f"; } 2>/dev/null || continue
			read -r _ ppid _ <<<"${stat##*) }"
			[ "$ppid" = "$1" ] && kill -KILL -- "-${f//[!0-9]/}" 2>/dev/null
		done
		kill -KILL "$1"
	fi
	wait "$1"
	rc=$?
}

# twice: the list per lookup in $T/per (its files from the case's own
# directory as they are, in a directory of the same owner, group and
# mode), then in batch mode in the case's directory; the second run's
# lookups alone are left in dig.log.  Both run as asuser says (nothing:
# as the suite's user).
asuser=()
twice() {
	mkdir "$T/per"
	chown --reference=. "$T/per"
	chmod --reference=. "$T/per"
	cp -pR -- * "$T/per/"
	(cd "$T/per" && PATH="$T/bin:$PATH" "${asuser[@]}" "$PBS" list >"$T/per.out" 2>"$T/per.err")
	echo $? >"$T/per.rc"
	cp "$T/dig.log" "$T/per.log"
	: >"$T/dig.log"
	PTR_BLOCK_SWEEP_BATCH=1 PATH="$T/bin:$PATH" "${asuser[@]}" "$PBS" list >"$T/out" 2>"$T/err"
	rc=$?
}

# expect_same: the batch run printed, exited and left what the run per
# lookup did: the same output, status, standard error and files, with
# the same contents, permissions, owners and groups
expect_same() {
	cmp -s "$T/per.out" "$T/out" || fail "standard output: $(head -c 300 "$T/out"), per lookup: $(head -c 300 "$T/per.out")"
	[ "$rc" = "$(cat "$T/per.rc")" ] || fail "exit status $rc, per lookup $(cat "$T/per.rc")"
	cmp -s "$T/per.err" "$T/err" || fail "standard error: $(head -c 300 "$T/err"), per lookup: $(head -c 300 "$T/per.err")"
	diff -r "$T/per" . >/dev/null || fail "files differ: $(diff -r "$T/per" . | head -c 300)"
	[ "$(cd "$T/per" && stat -c '%n %a %U %G' -- * .[!.]* 2>/dev/null)" = "$(stat -c '%n %a %U %G' -- * .[!.]* 2>/dev/null)" ] ||
		fail "permissions: $(stat -c '%n %a %U %G' -- * .[!.]* 2>/dev/null | tr '\n' ' '), per lookup: $(cd "$T/per" && stat -c '%n %a %U %G' -- * .[!.]* 2>/dev/null | tr '\n' ' ')"
}

# --- the same answers from one dig: every lookup succeeded
batchcase "two blocks and the summaries around them"
list '' 10.0.1.0/24 '' 10.0.2.0/24 ''
twice
expect_same
expect_asked batch 10.0.1 batch 10.0.2
expect_out "Last line reached.  0 prefix lines found \n$(ready 10.0.1 1)Last line reached.  1 prefix lines found \n$(ready 10.0.2 2)Last line reached.  2 prefix lines found \n"
expect_status 0
expect_files list 010.000.001.0-24-inaddr.txt 010.000.002.0-24-inaddr.txt
[ "$(wc -l <010.000.002.0-24-inaddr.txt)" = 256 ] || fail "010.000.002.0-24-inaddr.txt: $(wc -l <010.000.002.0-24-inaddr.txt) lines"

batchcase "an old result file of its own permissions is replaced"
list 10.0.1.0/24
echo old >010.000.001.0-24-inaddr.txt
chmod 640 010.000.001.0-24-inaddr.txt
twice
expect_same
expect_asked batch 10.0.1
expect_files list 010.000.001.0-24-inaddr.txt

# --- a batch that tells of any trouble: the block again, per lookup
# NAME | cue | the lookups of 10.0.1 asked one at a time after its batch | where it stopped
while IFS='|' read -r name cue n stop; do
	batchcase "$name"
	list 10.0.1.0/24 10.0.2.0/24
	export "${cue?}"
	twice
	expect_same
	# shellcheck disable=SC2046 # one address a word
	expect_asked batch 10.0.1 $(hosts "$n" 10.0.1) batch 10.0.2
	expect_files list 010.000.001.0-24-inaddr.txt 010.000.002.0-24-inaddr.txt
	expect_out "$(ready 10.0.1 1)${stop:+Lookups for 10.0.1.0/24 stopped at $stop.\\n}$(ready 10.0.2 2)"
	expect_status "$([ -n "$stop" ] && echo 2 || echo 0)"
done <<'CASES'
a lookup in the middle fails (dig goes on and exits 0)|DIGFAIL=10.0.1.77=9|78|10.0.1.77: exit status 9
the last lookup fails (dig exits with its status)|DIGFAIL=10.0.1.255=10|256|10.0.1.255: exit status 10
dig says something on standard error|DIGWARN=10.0.1.3|256|
an answer came after a retry (a ";;" line, status 0)|DIGRETRY=10.0.1.200|256|
the batch's output ends mid-line|DIGCUT=10.0.1.255|256|
a ";;" line first in the batch|DIGRETRY=10.0.1.0|256|
dig exits non-zero having printed nothing|DIGQUIT=10.0.1.0=1|256|
the batch's output passes the size limit (none of it is stored)|DIGHUGE=10.0.1.5|256|
a lookup fails after part of a line (the block stops, the run goes on)|DIGPART=10.0.1.9=9|10|10.0.1.9: exit status 9
CASES

batchcase "answers that cannot be put in place leave no file of the batch's"
list 10.0.1.0/24 10.0.2.0/24
mkdir 010.000.001.0-24-inaddr.txt "$T/tmp"
TMPDIR=$T/tmp twice
expect_same
# the shell runs no dig when it cannot make the redirection's file
expect_asked batch 10.0.1 batch 10.0.2
expect_files list 010.000.001.0-24-inaddr.txt 010.000.002.0-24-inaddr.txt
expect_out "$(ready 10.0.1 1)Lookups for 10.0.1.0/24 stopped at 10.0.1.0: exit status 2.\n$(ready 10.0.2 2)"
[ -z "$(ls -A "$T/tmp")" ] || fail "left in TMPDIR: $(ls -A "$T/tmp")"

# --- another user: the owner, group and mode of an old result file as
# the lookups' redirection keeps them, and a member of a shared
# directory's group who swaps the tool's files.  As root the suite makes a
# second user; in a user namespace (the suite as a user) there is no one
# else, and the cases say so.
seconduser
[ -n "$secondusers" ] && chmod o+x "$ROOT"

# WHO runs the tool | owner:group and mode of the old result file | of the
# directory; other is the second user, and its group
while IFS='|' read -r who old dir; do
	batchcase "as $who, an old result file $old in a directory $dir: its owner, group and mode"
	nosecondusers && continue
	old=${old//other/$otheruser} dir=${dir//other/$otheruser}
	list 10.0.1.0/24 10.0.2.0/24
	echo old >010.000.001.0-24-inaddr.txt
	chown "${old% *}" 010.000.001.0-24-inaddr.txt
	chmod "${old#* }" 010.000.001.0-24-inaddr.txt
	chown "${dir% *}" .
	chmod "${dir#* }" .
	asuser=()
	if [ "$who" = other ]; then
		asuser=("${asothercmd[@]}")
		chown "$otheruser" "$T" "$T/dig.log"
		# under a directory closed to others (a TMPDIR of mode 0700, as a
		# package build may give) the stand-in is out of that user's reach,
		# and the shell would find the system's dig instead
		# shellcheck disable=SC2016 # expanded by that user's shell
		if ! "${asuser[@]}" sh -c '[ -x "$1" ] && [ -w "$2" ]' sh "$T/bin/dig" "$T/dig.log"; then
			echo "skipped [$casename]: the second user cannot reach the stand-in dig under $ROOT"
			continue
		fi
	fi
	twice
	asuser=()
	expect_same
	expect_status 0
	expect_files list 010.000.001.0-24-inaddr.txt 010.000.002.0-24-inaddr.txt
	[ "$(wc -l <010.000.001.0-24-inaddr.txt)" = 256 ] || fail "010.000.001.0-24-inaddr.txt: $(head -c 100 010.000.001.0-24-inaddr.txt)"
	# where the old file's owner cannot be given, its block is swept per lookup
	# shellcheck disable=SC2046 # one address a word
	expect_asked batch 10.0.1 $([ "$who" = other ] && hosts 256 10.0.1) batch 10.0.2
done <<'CASES'
root|other:other 2664|root:other 2775
root|other:other 4751|root:root 755
other|root:other 664|other:other 2775
CASES

batchcase "a member of the directory's group swaps the batch's file before dig reads it"
if ! nosecondusers; then
	list 10.0.1.0/24
	chown "root:$otheruser" .
	chmod 2775 .
	# run by the stand-in when dig would open the file: every file of the
	# tool's that the member finds by name gets the member's own queries
	cat >"$T/swap" <<'SWAP'
#!/bin/sh
setpriv --reuid="$OTHERUSER" --regid="$OTHERUSER" --clear-groups -- sh -c '
	: >probe && rm probe && echo can write
	for f in .ptr-block-sweep.*; do
		[ -e "$f" ] || continue
		printf -- "-x 10.9.9.9\n" >"$f.new" && mv -f "$f.new" "$f" && echo "swapped $f"
	done' >>"$T/swap.log" 2>&1
SWAP
	chmod +x "$T/swap"
	DIGFIRST=$T/swap OTHERUSER=$otheruser PTR_BLOCK_SWEEP_BATCH=1 runtool list
	expect_status 0
	[ "$(cat "$T/swap.log")" = "can write" ] || fail "the member: $(head -c 300 "$T/swap.log")"
	expect_asked batch 10.0.1
	expect_files list 010.000.001.0-24-inaddr.txt
	[ "$(wc -l <010.000.001.0-24-inaddr.txt)" = 256 ] || fail "010.000.001.0-24-inaddr.txt: $(head -c 100 010.000.001.0-24-inaddr.txt)"
fi

# --- what dig wrote just before it exited, while the tool could not
# read it, is in the result file: the tool stopped (SIGSTOP) from the
# batch's last answer until its shell has exited
batchcase "what dig wrote just before it exited"
list 10.0.1.0/24
DIGHOLD=10.0.1.255 PTR_BLOCK_SWEEP_BATCH=1 PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err" &
tool=$!
for _ in $(seq 2400); do
	[ -e "$T/waiting" ] && break
	sleep 0.05
done
kill -STOP "$tool"
: >"$T/go"
# the batch's shell, the tool's one child, has ended and waits to be reaped
gone=
for _ in $(seq 2400); do
	for f in /proc/[0-9]*/stat; do
		{ read -r stat <"$f"; } 2>/dev/null || continue
		read -r state ppid _ <<<"${stat##*) }"
		[ "$ppid" = "$tool" ] && [ "$state" = Z ] && gone=1
	done
	[ -n "$gone" ] && break
	sleep 0.05
done
[ -n "$gone" ] || fail "the batch never ended"
kill -CONT "$tool"
wait "$tool"
rc=$?
expect_status 0
expect_asked batch 10.0.1
cmp -s 010.000.001.0-24-inaddr.txt <(hosts 256 10.0.1 | sed 's/.*/name-for-&./') ||
	fail "the result file ends: $(tail -n 2 010.000.001.0-24-inaddr.txt | tr '\n' ' ')"

batchcase "a FIFO in the result file's place is replaced, not opened"
list 10.0.1.0/24
mkfifo 010.000.001.0-24-inaddr.txt
PTR_BLOCK_SWEEP_BATCH=1 PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err" &
awaittool $!
expect_status 0
expect_asked batch 10.0.1
# a FIFO left there is not read: nothing would write it
if [ ! -f 010.000.001.0-24-inaddr.txt ]; then
	fail "010.000.001.0-24-inaddr.txt: $(stat -c %F 010.000.001.0-24-inaddr.txt)"
elif [ "$(wc -l <010.000.001.0-24-inaddr.txt)" != 256 ]; then
	fail "010.000.001.0-24-inaddr.txt: $(head -c 100 010.000.001.0-24-inaddr.txt)"
fi

batchcase "started with standard input and standard error closed"
list 10.0.1.0/24
PTR_BLOCK_SWEEP_BATCH=1 PATH="$T/bin:$PATH" "$PBS" list >"$T/out" <&- 2>&- &
awaittool $!
expect_status 0
expect_asked batch 10.0.1
[ "$(wc -l <010.000.001.0-24-inaddr.txt)" = 256 ] || fail "010.000.001.0-24-inaddr.txt: $(head -c 100 010.000.001.0-24-inaddr.txt)"

batchcase "a batch mode that is not 1 is no batch mode"
list 10.0.1.0/24
for v in yes 0 ''; do
	: >"$T/dig.log"
	PTR_BLOCK_SWEEP_BATCH=$v runtool list
	expect_status 0
	# shellcheck disable=SC2046 # one address a word
	expect_asked $(hosts 256 10.0.1)
done

# --- the old answers stay until the new ones are whole, and a signal
# during a batch ends the run as it does a lookup
batchcase "the old result file while the batch runs"
list 10.0.1.0/24
echo old >010.000.001.0-24-inaddr.txt
DIGHOLD=10.0.1.128 PTR_BLOCK_SWEEP_BATCH=1 PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err" &
tool=$!
for _ in $(seq 2400); do
	[ -e "$T/waiting" ] && break
	sleep 0.05
done
[ -e "$T/waiting" ] || fail "the batch never reached 10.0.1.128"
[ "$(cat 010.000.001.0-24-inaddr.txt)" = old ] || fail "the old result file during the batch: $(head -c 100 010.000.001.0-24-inaddr.txt)"
: >"$T/go"
wait "$tool"
rc=$?
expect_status 0
[ "$(head -n 1 010.000.001.0-24-inaddr.txt)" = name-for-10.0.1.0. ] || fail "the new result file: $(head -c 100 010.000.001.0-24-inaddr.txt)"
expect_files list 010.000.001.0-24-inaddr.txt

# SIGNAL | sent to
while IFS='|' read -r sig to; do
	batchcase "$sig to the $to during a batch"
	list 10.0.1.0/24 10.0.2.0/24
	echo old >010.000.001.0-24-inaddr.txt
	KILLSIG=$sig KILLTOOL=$([ "$to" = tool ] && echo 1) DIGWAIT=10.0.1.9 PTR_BLOCK_SWEEP_BATCH=1 ingroup list
	[ "$how" = "signal $(kill -l "$sig")" ] || fail "the tool ended by $how, not by $sig"
	expect_out "$(ready 10.0.1 1)"
	expect_asked batch 10.0.1
	[ "$(cat 010.000.001.0-24-inaddr.txt)" = old ] || fail "the old result file: $(head -c 100 010.000.001.0-24-inaddr.txt)"
	expect_files list 010.000.001.0-24-inaddr.txt
done <<'CASES'
INT|group
TERM|tool
CASES

casename="the whole test"
expect_alone
finish
