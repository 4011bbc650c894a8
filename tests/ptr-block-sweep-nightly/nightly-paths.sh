# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly where its own files cannot be had: the state
# directory, the lock, the scratch directory, sweep.log, the renames that
# make a run latest; a latest that names no run; an unfinished run that
# cannot be resumed; the ssh key and known hosts that go into the logins'
# ssh command.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# Before a run is made: the last line says what could not be had (the
# command that failed may say so first, in its own words), status 1,
# nothing swept.  Each row: what is in the way, and the line, where @
# stands for $T.
while IFS='|' read -r what says; do
	scase "nothing made: $what"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	tmp=$T/tmp
	case $what in
	'the state directory is a file') rmdir "$T/state" && : >"$T/state" ;;
	'runs is a file') : >"$T/state/runs" ;;
	'the lock is a directory') mkdir "$T/state/lock" ;;
	'TMPDIR is not there') tmp=$T/none ;;
	esac
	TMPDIR=$tmp PATH="$T/bin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 1
	expect_out ""
	[ "$(tail -n 1 "$T/err")" = "ptr-block-sweep-nightly: ${says//@/$T}" ] || fail "standard error: $(cat "$T/err"), expected: ${says//@/$T}"
	expect_lookups
	[ ! -d "$T/state/runs" ] || [ -z "$(ls -A "$T/state/runs")" ] || fail "a run was made: $(ls -A "$T/state/runs")"
	[ -z "$(ls -A "$T/tmp")" ] || fail "left in TMPDIR: $(ls -A "$T/tmp")"
done <<'ROWS'
the state directory is a file|@/state is not a directory: the state directory and its runs/ and .server/ must be directories of this user's alone
runs is a file|@/state/runs is not a directory: the state directory and its runs/ and .server/ must be directories of this user's alone
the lock is a directory|@/state/lock is not a plain file
TMPDIR is not there|cannot make a scratch directory in @/none
ROWS

# latest that names no finished run of the state directory is not
# compared with, and is replaced.  Each row: what latest is.
while read -r what; do
	scase "latest as $what: no comparison, replaced"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	mkdir -p "$T/state/runs/20260101T000000Z.part" "$T/elsewhere"
	cp "$T/etc/prefixes" "$T/elsewhere/010.001.002.0-24-inaddr.txt"
	case $what in
	'a link to a run that is gone') ln -s runs/20250101T000000Z "$T/state/latest" ;;
	'a link to an unfinished run') ln -s runs/20260101T000000Z.part "$T/state/latest" ;;
	'a link out of the state directory') ln -s "$T/elsewhere" "$T/state/latest" ;;
	'a link to a run by a path that leaves it') ln -s runs/../../elsewhere "$T/state/latest" ;;
	'a plain file') : >"$T/state/latest" ;;
	esac
	nightly
	expect_status 0
	expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
	expect_quiet
	expect_latest "$(lastrun)"
done <<'ROWS'
a link to a run that is gone
a link to an unfinished run
a link out of the state directory
a link to a run by a path that leaves it
a plain file
ROWS

# An interrupted run that cannot be resumed: the note says why, and a new
# run starts afresh and sweeps every block.
scase "an interrupted run without its sweep.log: not resumed"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
interrupt
rm "$T/state/runs/$cut/sweep.log"
: >"$T/dig.log"
nightly
expect_status 0
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: run ${cut%.part} cannot be resumed: $T/state/runs/$cut/sweep.log cannot be read; a new run starts afresh" ] ||
	fail "standard error: $(cat "$T/err")"
expect_out "run $(lastrun) finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
[ "$(grep -c ' -x ' "$T/dig.log")" = 768 ] || fail "the fresh run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 768"
expect_runs "$(lastrun)"

scase "an interrupted run still held by an earlier sweep: waited for 30 s, then a new run"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
interrupt
# as the sweep of a runner that died holds it
# shellcheck disable=SC2016 # expanded by the shell that holds the lock
flock "$T/state/runs/$cut" bash -c ': >"$T/holding"; for _ in $(seq 1200); do [ -e "$T/go" ] && exit; sleep 0.1; done' &
holder=$!
awaitfile 60 "$T/holding" /dev/null
: >"$T/dig.log"
start=$SECONDS
nightly
took=$((SECONDS - start))
: >"$T/go"
wait "$holder"
expect_status 0
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: run ${cut%.part} is still held by the sweep of an earlier runner; a new run starts afresh" ] ||
	fail "standard error: $(cat "$T/err")"
expect_out "run $(lastrun) finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
[ "$took" -ge 29 ] || fail "the run waited $took s for the earlier sweep, not 30"
[ "$(grep -c ' -x ' "$T/dig.log")" = 768 ] || fail "the fresh run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 768"

# Files of the run that cannot be written or renamed, in a mount
# namespace of the case's own: the run fails with status 1 and a line
# that names the file and the reason, stays unfinished, and latest stays.
# Each row: what is in the way (of an interrupted run of three blocks,
# which the run resumes, after one finished run), and the line, where
# RUN stands for the run, GOOD for the finished one and DIR for the state
# directory.
while IFS='|' read -r what says; do
	scase "a run's own file in the way: $what"
	inmountns || continue
	printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
	zone1
	setting jobs 1
	nightly
	good=$(lastrun)
	interrupt
	case $what in
	'sweep.log is read-only') setup="mount --bind -o ro '$T/state/runs/$cut/sweep.log' '$T/state/runs/$cut/sweep.log'" ;;
	"the run's directory cannot be renamed") setup="mount --bind '$T/state/runs/$cut' '$T/state/runs/$cut'" ;;
	'latest cannot be replaced')
		: >"$T/state/latest.new"
		setup="mount --bind /dev/null '$T/state/latest.new'"
		;;
	esac
	nightlyns "$setup"
	rm -f "$T/state/latest.new"
	expect_status 1
	expect_out ""
	want=${says//RUN/${cut%.part}}
	want=${want//GOOD/$good}
	want=${want//DIR/$T/state}
	# (where the renames are taken back, the command that fails again may
	# say so before it, in its own words)
	[ "$(tail -n 1 "$T/err")" = "ptr-block-sweep-nightly: $want" ] || fail "standard error: $(cat "$T/err"), expected: $want"
	expect_runs "$good" "$cut"
	expect_latest "$good"
	# the next run resumes it, or at least finishes
	nightly
	expect_status 0
	expect_latest "$(lastrun)"
done <<'ROWS'
sweep.log is read-only|run RUN failed: cannot write DIR/runs/RUN.part/sweep.log: Read-only file system; latest stays GOOD
the run's directory cannot be renamed|cannot rename DIR/runs/RUN.part to DIR/runs/RUN: Device or resource busy
latest cannot be replaced|cannot point DIR/latest at runs/RUN: Device or resource busy
ROWS

# The ssh command that GNU parallel is given for each login: the key that
# systemd hands over as the credential sshkey when there is one (the unit
# sets the word none when there is no key file), the known hosts beside
# the settings when that file is there; a path that is not plain is
# refused.  The one host cannot be reached here (the stand-in ssh fails
# as an unreachable host does).  Each row: the credential (-: no
# CREDENTIALS_DIRECTORY; empty: an empty file; a word: the file's text),
# whether known_hosts is there, the directories of the credential and of
# the settings, and the ssh options after BatchMode=yes (K and C stand
# for those directories), or the refusal.
while IFS='|' read -r cred known creddir confdir opts says; do
	scase "ssh logins: credential $cred, known hosts $known, in $creddir and $confdir"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	cat >"$T/bin/ssh" <<'SSH'
#!/bin/sh
printf '%s\n' "$*" >>"$T/ssh.log"
exit 255
SSH
	chmod +x "$T/bin/ssh"
	setting sshlogins sweep1.example
	K=$T/$creddir C=$T/$confdir
	mkdir -p "$K" "$C"
	[ "$confdir" = etc ] || mv "$T/etc/sweep.conf" "$C/"
	[ "$known" = yes ] && : >"$C/known_hosts"
	credenv=()
	if [ "$cred" != - ]; then
		credenv=("CREDENTIALS_DIRECTORY=$K")
		printf '%s' "$cred" >"$K/sshkey"
		[ -n "$cred" ] && echo >>"$K/sshkey"
	fi
	env "${credenv[@]}" TMPDIR="$T/tmp" PATH="$T/bin:$PATH" "$PBSN" -c "$C/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
	expect_out ""
	expect_lookups
	if [ -n "$says" ]; then
		expect_status 1
		want=${says//@K/$K}
		want=${want//@C/$C}
		[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $want" ] || fail "standard error: $(cat "$T/err"), expected: $want"
		[ ! -e "$T/ssh.log" ] || fail "ssh was started: $(head -n 1 "$T/ssh.log")"
		continue
	fi
	expect_status 3
	opts=${opts//@K/$K}
	opts=${opts//@C/$C}
	# as the run's sweep.log names it, and as ssh was started
	login=$(printf '%q' "4/ssh -o BatchMode=yes${opts:+ $opts} sweep1.example")
	grep -q -F -e " -S $login " "$T/state/runs/$(lastrun)/sweep.log" || fail "sweep.log begins: $(head -n 1 "$T/state/runs/$(lastrun)/sweep.log"), expected -S $login"
	awk -v p="-o BatchMode=yes${opts:+ $opts} sweep1.example " 'index($0 " ", p) == 1 { found = 1 } END { exit !found }' "$T/ssh.log" 2>/dev/null ||
		fail "ssh was started as: $(head -n 1 "$T/ssh.log" 2>/dev/null), expected: -o BatchMode=yes${opts:+ $opts} sweep1.example"
done <<'ROWS'
-|no|cred|etc||
-|yes|cred|etc|-o UserKnownHostsFile=@C/known_hosts -o StrictHostKeyChecking=yes|
none|no|cred|etc||
|no|cred|etc||
KEY|no|cred|etc|-i @K/sshkey -o IdentitiesOnly=yes|
KEY|yes|cred|etc|-i @K/sshkey -o IdentitiesOnly=yes -o UserKnownHostsFile=@C/known_hosts -o StrictHostKeyChecking=yes|
KEY|no|cred dir|etc||the ssh key's path is not plain: @K/sshkey
-|yes|cred|my etc||the known hosts' path is not plain: @C/known_hosts
-|no|cred|my etc||
ROWS

finish
