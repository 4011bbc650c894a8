# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly's command line and settings file: each accepted
# value as the sweep is then started with it, each refused one with its
# message (the file and line), status 1 and nothing made or asked, and
# the commands it cannot do without.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# header: the first line of the newest run's sweep.log, its time written T
header() {
	sed -n '1s/^== [0-9TZ:-]* /== T /p' "$T/state/runs/$(lastrun)/sweep.log"
}

# The command line: the options apart from their arguments or joined to
# them, relative paths taken from the directory the runner starts in, --
# ending the options, and $STATE_DIRECTORY without -d.  Each row, run in
# $T with STATE_DIRECTORY=$T/env: the arguments, the status, the state
# directory that holds the run (empty: none is made) and the message of a
# refusal.
while IFS='|' read -r args status where says; do
	scase "the command line: $args"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	rmdir "$T/state"
	read -r -a argv <<<"${args//@/$T}"
	cd "$T" || exit 1
	STATE_DIRECTORY=$T/env TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSN" "${argv[@]}" >"$T/out" 2>"$T/err"
	rc=$?
	cd "$T/run" || exit 1
	expect_status "$status"
	if [ -z "$where" ]; then
		expect_out ""
		{ echo "ptr-block-sweep-nightly: $says"; "$PBSN" --help; } >"$T/expected"
		cmp -s "$T/expected" "$T/err" || fail "standard error: $(head -c 300 "$T/err" | tr '\n' '|')"
		if [ -e "$T/state" ] || [ -e "$T/env" ]; then fail "a state directory was made"; fi
		expect_lookups
		continue
	fi
	[ "$where" = state ] || mv "$T/$where" "$T/state"
	[ ! -e "$T/env" ] || fail "\$STATE_DIRECTORY was used besides -d"
	run=$(lastrun)
	expect_out "run $run finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
	expect_quiet
	expect_latest "$run"
	# the list by its whole path: the sweep runs in the run's directory
	[ "$(header)" = "== T (records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 4 -r $T/etc/prefixes" ] ||
		fail "sweep.log begins: $(header)"
done <<'ROWS'
-c @/etc/sweep.conf -l @/etc/prefixes -d @/state|0|state|
-c@/etc/sweep.conf -l@/etc/prefixes -d@/state|0|state|
-c etc/sweep.conf -l etc/prefixes -d state|0|state|
-cetc/sweep.conf -letc/prefixes -dstate --|0|state|
-c etc/sweep.conf -l etc/prefixes|0|env|
-c etc/sweep.conf -l etc/prefixes -d state -- extra|1||no arguments besides the options: extra
-c etc/sweep.conf -l etc/prefixes -d|1||-d needs an argument
-c|1||-c needs an argument
ROWS

# Values that the settings file takes, and what the sweep is then started
# with: the settings that a resumed run must share and the script's
# options (the first line of sweep.log), and how every lookup begins.
# Each row: the lines added to the shipped settings (printf %b: \n parts
# lines, \r ends one as a DOS file does, \c leaves out the last newline),
# the settings and options of sweep.log, and the start of every lookup.
while IFS='|' read -r lines says asks; do
	scase "settings that are taken: $lines"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	printf '%b\n' "$lines" >>"$T/etc/sweep.conf"
	nightly
	expect_status 0
	expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
	expect_quiet
	[ "$(header)" = "== T ($says $T/etc/prefixes" ] || fail "sweep.log begins: $(header), expected: == T ($says"
	[ "$(awk -v p="$asks" 'index($0, p) == 1 { n++ } END { print n + 0, NR }' "$T/dig.log")" = "256 256" ] ||
		fail "the lookups: $(head -n 1 "$T/dig.log") ($(wc -l <"$T/dig.log")), expected 256 that begin: $asks"
done <<'ROWS'
jobs=1|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 1 -r|+short -x 10.1.2.
jobs=999|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 999 -r|+short -x 10.1.2.
  jobs \t=  7 \t|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 7 -r|+short -x 10.1.2.
jobs=2\njobs=3|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 3 -r|+short -x 10.1.2.
jobs=5\r|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 5 -r|+short -x 10.1.2.
# a comment\n   # and one further in\n\n \t \njobs=2|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 2 -r|+short -x 10.1.2.
jobs=6\c|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 6 -r|+short -x 10.1.2.
records=no|records=no server= port= sshlogins=): ptr-block-sweep-parallel -j 4|+short -x 10.1.2.
records=yes\nbatch=no\nconfirm=no\nkeep=9999|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|+short -x 10.1.2.
keep=1|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|+short -x 10.1.2.
server=192.0.2.53|records=yes server=192.0.2.53 port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|@192.0.2.53 +short -x 10.1.2.
server=192.0.2.53\nport=1|records=yes server=192.0.2.53 port=1 sshlogins=): ptr-block-sweep-parallel -j 4 -r|@192.0.2.53 -p 1 +short -x 10.1.2.
server=2001:db8::53\nport=65535|records=yes server=2001:db8::53 port=65535 sshlogins=): ptr-block-sweep-parallel -j 4 -r|@2001:db8::53 -p 65535 +short -x 10.1.2.
server=1:2:3:4:5:6:7:8|records=yes server=1:2:3:4:5:6:7:8 port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|@1:2:3:4:5:6:7:8 +short -x 10.1.2.
server=::ffff:192.0.2.53|records=yes server=::ffff:192.0.2.53 port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|@::ffff:192.0.2.53 +short -x 10.1.2.
server=1:2:3:4:5:6:10.0.0.1|records=yes server=1:2:3:4:5:6:10.0.0.1 port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|@1:2:3:4:5:6:10.0.0.1 +short -x 10.1.2.
server=FE80::A|records=yes server=FE80::A port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|@FE80::A +short -x 10.1.2.
server=10.0.0.0|records=yes server=10.0.0.0 port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|@10.0.0.0 +short -x 10.1.2.
port=53\nserver=192.0.2.53\nport=|records=yes server=192.0.2.53 port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|@192.0.2.53 +short -x 10.1.2.
server=192.0.2.53\nserver=\nport=|records=yes server= port= sshlogins=): ptr-block-sweep-parallel -j 4 -r|+short -x 10.1.2.
ROWS

# A bad settings file: one line on standard error that names the file and
# the line, status 1, and nothing made, run or asked.  The line comes after
# a comment and a blank line, which are counted.  Each row: the line, and
# the message after "FILE:LINE: ".
while IFS='|' read -r line says; do
	scase "settings refused: $line"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	rmdir "$T/state"
	printf '# the next line is wrong\n\n%s\njobs=2\n' "$line" >>"$T/etc/sweep.conf"
	n=$(($(wc -l <"$T/etc/sweep.conf") - 1))
	nightly
	expect_status 1
	expect_out ""
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $T/etc/sweep.conf:$n: $says" ] ||
		fail "standard error: $(cat "$T/err"), expected the line $n: $says"
	expect_lookups
	[ ! -e "$T/state" ] || fail "a bad setting made the state directory"
done <<'ROWS'
jobs=1000|jobs must be a number from 1 to 999: 1000
jobs=01|jobs must be a number from 1 to 999: 01
jobs=-1|jobs must be a number from 1 to 999: -1
jobs=4 4|jobs must be a number from 1 to 999: 4 4
jobs=|jobs must be a number from 1 to 999: 
records=Yes|records must be yes or no: Yes
records=|records must be yes or no: 
confirm=|confirm must be yes or no: 
batch=1|batch must be yes or no: 1
json=Yes|json must be yes or no: Yes
json=|json must be yes or no: 
keep=10000|keep must be a number from 1 to 9999: 10000
keep=01|keep must be a number from 1 to 9999: 01
keep=|keep must be a number from 1 to 9999: 
retries=10|retries must be a number from 0 to 9: 10
retries=01|retries must be a number from 0 to 9: 01
retries=-1|retries must be a number from 0 to 9: -1
retries=one|retries must be a number from 0 to 9: one
retries=|retries must be a number from 0 to 9: 
port=0|port must be a number from 1 to 65535: 0
port=05|port must be a number from 1 to 65535: 05
port=65536|port must be a number from 1 to 65535: 65536
port=99999|port must be a number from 1 to 65535: 99999
port=123456|port must be a number from 1 to 65535: 123456
port=53 # dns|port must be a number from 1 to 65535: 53 # dns
server=192.0.2|server must be an IPv4 or IPv6 address: 192.0.2
server=192.0.2.1.5|server must be an IPv4 or IPv6 address: 192.0.2.1.5
server=192.0.2.0/24|server must be an IPv4 or IPv6 address: 192.0.2.0/24
server=192.0.2.53 # ours|server must be an IPv4 or IPv6 address: 192.0.2.53 # ours
server=fe80::1%eth0|server must be an IPv4 or IPv6 address: fe80::1%eth0
server=1::2::3|server must be an IPv4 or IPv6 address: 1::2::3
server=::1::|server must be an IPv4 or IPv6 address: ::1::
server=1::2::|server must be an IPv4 or IPv6 address: 1::2::
server=:::1|server must be an IPv4 or IPv6 address: :::1
server=1:2:3:4:5:6:7|server must be an IPv4 or IPv6 address: 1:2:3:4:5:6:7
server=1:2:3:4::5:6:7:8|server must be an IPv4 or IPv6 address: 1:2:3:4::5:6:7:8
server=12345::1|server must be an IPv4 or IPv6 address: 12345::1
server=g::1|server must be an IPv4 or IPv6 address: g::1
server=::ffff:192.0.2|server must be an IPv4 or IPv6 address: ::ffff:192.0.2
server=1:2:3:4:5:6:7:10.0.0.1|server must be an IPv4 or IPv6 address: 1:2:3:4:5:6:7:10.0.0.1
server=:|server must be an IPv4 or IPv6 address: :
server=::ffff:255.255.255.255|server must be one server's address, not the unspecified or the broadcast address: ::ffff:255.255.255.255
server=0::0|server must be one server's address, not the unspecified or the broadcast address: 0::0
server=0:0::0:0|server must be one server's address, not the unspecified or the broadcast address: 0:0::0:0
metrics=~/metrics|metrics must be a directory's absolute path: ~/metrics
Jobs=4|not a setting (KEY=VALUE): Jobs=4
jobs|not a setting (KEY=VALUE): jobs
jobs 4|not a setting (KEY=VALUE): jobs 4
=4|not a setting (KEY=VALUE): =4
job_s=4|not a setting (KEY=VALUE): job_s=4
prefixes=10.1.2.0/24|no such setting: prefixes
ROWS

# json=yes: changes.json beside changes.txt, the same comparison in JSON
# Lines, line for line; without it (no, or not set), none.  Each row: the
# lines added to the shipped settings, and yes when changes.json is made.
while IFS='|' read -r lines made; do
	scase "changes.json: $lines"
	printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
	zone1
	printf '%b\n' "$lines" >>"$T/etc/sweep.conf"
	nightly
	first=$(lastrun)
	expect_status 0
	[ ! -e "$T/state/runs/$first/changes.json" ] || fail "changes.json in the first run, which compares with none"
	zone2
	nightly
	expect_status 0
	second=$(lastrun)
	expect_out "run $second finished: 2 blocks, 4 names, 5 changes since $first, 0 failed\n"
	expect_quiet
	dir=$T/state/runs/$second
	[ "$(wc -l <"$dir/changes.txt")" = 5 ] || fail "changes.txt: $(cat "$dir/changes.txt")"
	if [ "$made" = yes ]; then
		[ -f "$dir/changes.json" ] || fail "no changes.json: $(names "$dir")"
		[ -f "$dir/changes.json" ] && expect_jsonform "$dir/changes.txt" "$dir/changes.json" 'address change name' 'block change'
	else
		[ ! -e "$dir/changes.json" ] || fail "changes.json with $lines"
	fi
	[ -z "$(find "$T/state" -name '*.new')" ] || fail "left: $(find "$T/state" -name '*.new')"
done <<'ROWS'
json=yes|yes
json=no|
# no json line|
ROWS

# What is wrong with the settings as a whole, or with what they need
# around them: one line, status 1, nothing made or asked.  Each row: the
# case (settings: lines added to the shipped ones; -c: the runner given
# another settings file; -l: another list; PATH: a command left out of
# PATH) and the message, where @ stands for $T.
while IFS='|' read -r what arg says; do
	scase "refused before anything runs: $what $arg"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	rmdir "$T/state"
	c=$T/etc/sweep.conf l=$T/etc/prefixes path=$PATH
	case $what in
	settings) printf '%b\n' "$arg" >>"$c" ;;
	-c) c=${arg//@/$T} ;;
	-l) l=${arg//@/$T} ;;
	PATH)
		farm "$arg"
		path=$T/path
		;;
	esac
	mkdir -p "$T/etc/adir"
	TMPDIR=$T/tmp PATH="$T/bin:$path" "$PBSN" -c "$c" -l "$l" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 1
	expect_out ""
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: ${says//@/$T}" ] || fail "standard error: $(cat "$T/err"), expected: ${says//@/$T}"
	expect_lookups
	[ ! -e "$T/state" ] || fail "the state directory was made"
done <<'ROWS'
settings|confirm=yes\nrecords=no|@/etc/sweep.conf: confirm=yes needs records=yes: bare names say no address
settings|server=192.0.2.53\nport=53\nserver=|@/etc/sweep.conf: port is set, but no server
-c|@/etc/none.conf|cannot read the settings @/etc/none.conf
-c|@/etc/adir|cannot read the settings @/etc/adir
-l|@/etc/none|cannot read the list @/etc/none
-l|@/etc/adir|cannot read the list @/etc/adir
PATH|ptr-block-sweep-parallel|ptr-block-sweep-parallel is not on PATH
PATH|ptr-block-sweep-diff|ptr-block-sweep-diff is not on PATH
PATH|flock|flock is not on PATH
PATH|setpriv|setpriv is not on PATH
ROWS

finish
