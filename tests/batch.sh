# shellcheck shell=bash
# The tool's batch mode (PTR_BLOCK_SWEEP_BATCH=1) against a stand-in dig
# that takes batches (batch-lib.sh).  Every case runs the same list per
# lookup and in batch mode, and the two must print, exit and leave the same.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/batch-lib.sh"

# twice: the list per lookup in $T/per (its files from the case's own
# directory as they are), then in batch mode in the case's directory;
# the second run's lookups alone are left in dig.log
twice() {
	mkdir "$T/per"
	cp -p -- * "$T/per/"
	(cd "$T/per" && PATH="$T/bin:$PATH" "$PBS" list >"$T/per.out" 2>"$T/per.err")
	echo $? >"$T/per.rc"
	mv "$T/dig.log" "$T/per.log"
	: >"$T/dig.log"
	PTR_BLOCK_SWEEP_BATCH=1 runtool list
}

# expect_same: the batch run printed, exited and left what the run per
# lookup did: the same output, status, standard error and files, with
# the same contents and permissions
expect_same() {
	cmp -s "$T/per.out" "$T/out" || fail "standard output: $(head -c 300 "$T/out"), per lookup: $(head -c 300 "$T/per.out")"
	[ "$rc" = "$(cat "$T/per.rc")" ] || fail "exit status $rc, per lookup $(cat "$T/per.rc")"
	cmp -s "$T/per.err" "$T/err" || fail "standard error: $(head -c 300 "$T/err"), per lookup: $(head -c 300 "$T/per.err")"
	diff -r "$T/per" . >/dev/null || fail "files differ: $(diff -r "$T/per" . | head -c 300)"
	[ "$(cd "$T/per" && stat -c '%n %a' -- * .[!.]* 2>/dev/null)" = "$(stat -c '%n %a' -- * .[!.]* 2>/dev/null)" ] ||
		fail "permissions: $(stat -c '%n %a' -- * .[!.]* 2>/dev/null | tr '\n' ' ')"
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
CASES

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

finish
