# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly, the runner of the service, on its own: the real
# ptr-block-sweep-parallel and ptr-block-sweep-diff, with a stand-in dig
# that answers from a zone file of the case's own.  Dated runs, latest,
# the comparison, retention, failed and interrupted runs, the lock, the
# resume, and the settings file.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# The command line, as GNU tools have it: --help prints the usage on
# standard output, --version the name and version of the package, both
# with status 0; a wrong command line is one line on standard error that
# names what is wrong, then the usage there, status 1, and nothing runs.
# Each row: the arguments, the status, and the line (empty: the usage or
# the version on standard output).
version=$(sed -n 's/^project(ptr-block-sweep VERSION \([^ ]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
while IFS='|' read -r args status says; do
	scase "the command line: $args"
	rmdir "$T/state"
	read -r -a argv <<<"$args"
	"$PBSN" -d "$T/state" "${argv[@]}" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status "$status"
	"$PBSN" --help >"$T/usage" 2>&1
	head -n 1 "$T/usage" | grep -q -x 'Usage: ptr-block-sweep-nightly \[-c CONF\] \[-l LIST\] \[-d DIR\]' ||
		fail "the usage starts: $(head -n 1 "$T/usage")"
	case $args in
	--version)
		expect_out "ptr-block-sweep-nightly $version\n"
		expect_quiet
		;;
	--help | -h)
		cmp -s "$T/usage" "$T/out" || fail "standard output: $(head -c 300 "$T/out")"
		expect_quiet
		;;
	*)
		expect_out ""
		{ echo "ptr-block-sweep-nightly: $says"; cat "$T/usage"; } >"$T/expected"
		cmp -s "$T/expected" "$T/err" || fail "standard error: $(head -c 300 "$T/err" | tr '\n' '|')"
		;;
	esac
	[ ! -e "$T/state" ] || fail "the command line made the state directory"
done <<'ROWS'
--help|0|
-h|0|
--version|0|
-x|1|unknown option: -x
--frobnicate|1|unknown option: --frobnicate
-l|1|-l needs an argument
-c sweep.conf extra|1|no arguments besides the options: extra
ROWS

scase "two runs: dated directories, latest, the comparison and the summary lines"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
nightly
expect_status 0
first=$(lastrun)
[[ $first =~ $runpattern ]] || fail "the first run is named $first"
expect_out "run $first finished: 2 blocks, 3 names, no earlier run to compare with, 0 failed\n"
expect_quiet
expect_runs "$first"
expect_latest "$first"
[ "$(names "$T/state")" = "latest lock runs runs.order " ] || fail "the state directory holds: $(names "$T/state")"
# beside ptr-block-sweep-parallel's own records of the run
held=$(names "$T/state/runs/$first" | sed 's/ptr-block-sweep-parallel\.[a-z]* //g')
[ "$held" = "010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt sweep.log " ] ||
	fail "the first run holds: $(names "$T/state/runs/$first")"
{ record 10.1.2.5 srv5.example.; record 10.1.2.9 srv9.example.; } >"$T/expected"
cmp -s "$T/expected" "$T/state/runs/$first/010.001.002.0-24-inaddr.txt" || fail "010.001.002.0-24-inaddr.txt: $(cat "$T/state/runs/$first/010.001.002.0-24-inaddr.txt")"
[ "$(grep -c ' -x ' "$T/dig.log")" = 512 ] || fail "the first run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 512"
zone2
: >"$T/dig.log"
nightly
expect_status 0
second=$(lastrun)
if ! [[ $second =~ $runpattern && $second > $first ]]; then
	fail "the second run is named $second, after $first"
fi
expect_out "run $second finished: 2 blocks, 4 names, 5 changes since $first, 0 failed\n"
expect_quiet
expect_runs "$first" "$second"
expect_latest "$second"
printf '10.1.2.9\t-\tsrv9.example.\n10.1.2.10\t+\tsrv9.example.\n10.1.3.1\t-\tgw.example.\n10.1.3.1\t+\tgw2.example.\n10.1.3.200\t+\tnew.example.\n' >"$T/expected"
cmp -s "$T/expected" "$T/state/runs/$second/changes.txt" || fail "changes.txt: $(cat "$T/state/runs/$second/changes.txt" 2>&1)"
[ ! -e "$T/state/runs/$first/changes.txt" ] || fail "the first run has a comparison"
# no change: an empty comparison
: >"$T/dig.log"
nightly
expect_status 0
third=$(lastrun)
expect_out "run $third finished: 2 blocks, 4 names, 0 changes since $second, 0 failed\n"
if [ ! -f "$T/state/runs/$third/changes.txt" ] || [ -s "$T/state/runs/$third/changes.txt" ]; then
	fail "the unchanged run's changes.txt is missing or not empty"
fi

scase "retention: the runs beyond the kept count go, the newest stay"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting keep 2
made=()
for _ in 1 2 3 4; do
	nightly
	expect_status 0
	made+=("$(lastrun)")
done
expect_runs "${made[2]}" "${made[3]}"
expect_latest "${made[3]}"
setting keep 1
nightly
expect_status 0
expect_runs "$(lastrun)"
expect_latest "$(lastrun)"

scase "a failed run: never latest, removes no kept run, and the next run starts afresh"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
setting keep 1
nightly
good=$(lastrun)
: >"$T/down"
nightly
expect_status 2
bad=$(lastrun)
[ "$bad" = "$good.part" ] && fail "the failed run has no name of its own"
[[ $bad =~ ^[0-9]{8}T[0-9]{6}Z\.part$ ]] || fail "the failed run is named $bad"
expect_out ""
summary=$(tail -n 1 "$T/err")
[ "$summary" = "run ${bad%.part} failed: 2 blocks, 0 names, 2 failed (status 2); it stays in $T/state/runs/$bad, latest stays $good" ] ||
	fail "the failed run's summary: $summary"
expect_runs "$good" "$bad"
expect_latest "$good"
[ -f "$T/state/runs/$good/010.001.002.0-24-inaddr.txt" ] || fail "the kept run lost its files"
# a failed block is finished for ptr-block-sweep-parallel: nothing to resume
rm "$T/down"
: >"$T/dig.log"
nightly
expect_status 0
next=$(lastrun)
[ "$next" != "${bad%.part}" ] || fail "the run after the failed one took its name"
expect_out "run $next finished: 2 blocks, 3 names, 0 changes since $good, 0 failed\n"
[ "$(grep -c ' -x ' "$T/dig.log")" = 512 ] || fail "the run after the failed one made $(grep -c ' -x ' "$T/dig.log") lookups, expected 512"
expect_runs "$next"
expect_latest "$next"

scase "an interrupted run: never latest, and the next run resumes it in its directory"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
nightly
good=$(lastrun)
zone2
echo 10.1.3.7 >"$T/hold"
: >"$T/dig.log"
nightlybg
for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
[ -e "$T/waiting" ] || fail "the run never reached 10.1.3.7"
kill -TERM "$runner"
wait "$runner"
rc=$?
expect_status 143
cut=$(lastrun)
[[ $cut =~ ^[0-9]{8}T[0-9]{6}Z\.part$ ]] || fail "the interrupted run is $cut"
expect_latest "$good"
[ "$(cat "$T/bg.err")" = "ptr-block-sweep-nightly: run ${cut%.part} interrupted by SIGTERM; it stays in $T/state/runs/$cut, and the next run resumes it" ] ||
	fail "standard error: $(cat "$T/bg.err")"
[ "$(grep -c ' -x 10\.1\.2\.' "$T/dig.log")" = 256 ] || fail "10.1.2 was not swept before the interruption"
rm "$T/hold"
: >"$T/dig.log"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 4 names, 5 changes since $good, 0 failed\n"
expect_latest "${cut%.part}"
expect_runs "$good" "${cut%.part}"
grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
[ "$(grep -c ' -x 10\.1\.4\.' "$T/dig.log")" = 256 ] || fail "the resumed run did not sweep 10.1.4"
# its files are those of a run that was never interrupted
mkdir "$T/whole"
(cd "$T/whole" && PATH="$W:$T/bin:$PATH" ptr-block-sweep "$T/etc/prefixes" >/dev/null)
for f in "$T"/whole/*; do
	cmp -s "$f" "$T/state/runs/${cut%.part}/$(basename "$f")" || fail "$(basename "$f") differs from an uninterrupted run's"
done

# childof PID: the processes whose parent is PID, one a line
childof() {
	local s
	for s in /proc/[0-9]*/stat; do
		[ "$(sed 's/.*) //' "$s" 2>/dev/null | cut -d' ' -f2)" = "$1" ] || continue
		s=${s#/proc/}
		echo "${s%/stat}"
	done
}

# A sweep killed under the runner: a failed run, in whose summary the
# blocks it left unswept are failed.  SIGTERM lets ptr-block-sweep-parallel
# give its own summary line; after SIGKILL the runner's comes from what is
# on disk, and names the signal.  Each row: the signal, the status, and
# the runner's summary up to "; it stays".
while IFS='|' read -r signal status says; do
	scase "a sweep killed under the runner by SIG$signal: a failed run, the blocks it left unswept failed"
	printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
	zone1
	setting jobs 1
	mkdir "$T/metrics"
	setting metrics "$T/metrics"
	echo 10.1.3.7 >"$T/hold"
	nightlybg
	if awaitfile 60 "$T/waiting" "$T/bg.err"; then
		# the runner's one child is ptr-block-sweep-parallel
		# shellcheck disable=SC2046 # one PID a word
		kill -"$signal" $(childof "$runner")
	fi
	wait "$runner"
	rc=$?
	mv "$T/bg.err" "$T/err"
	expect_status "$status"
	cut=$(lastrun)
	last="run ${cut%.part} failed: $says; it stays in $T/state/runs/$cut, latest stays unset"
	if [ "$signal" = TERM ]; then
		expect_err "ptr-block-sweep-parallel: 3 blocks, 1 swept, 0 stopped, 0 failed, 2 left, 2 names found, T s" "$last"
	else
		expect_err "$last"
	fi
	expect_runs "$cut"
	[ ! -e "$T/state/latest" ] || fail "latest is $(readlink "$T/state/latest")"
	expect_metrics 0 2 0 2
	# whatever was left is ended here
	: >"$T/go"
done <<'ROWS'
TERM|143|1 blocks, 2 names, 2 failed (status 143)
KILL|137|1 blocks, 2 names, 2 failed (ptr-block-sweep-parallel was ended by SIGKILL, status 137)
ROWS

scase "an interrupted run whose settings or list changed: the next run starts afresh"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
interrupt
setting records no
: >"$T/dig.log"
nightly
expect_status 0
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: run ${cut%.part} was made with other settings; a new run starts afresh" ] ||
	fail "standard error: $(cat "$T/err")"
expect_runs "$(lastrun)"
[ "$(grep -c ' -x ' "$T/dig.log")" = 768 ] || fail "the fresh run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 768"
interrupt
printf '10.1.%d.0/24\n' 2 3 >"$T/etc/prefixes"
nightly
expect_status 0
grep -q "^ptr-block-sweep-nightly: run ${cut%.part} cannot be resumed; a new run starts afresh$" "$T/err" || fail "standard error: $(cat "$T/err")"
[ "$(runs | tail -n 1)" != "${cut%.part}" ] || fail "the run with the other list took the interrupted run's name"
expect_latest "$(lastrun)"

scase "two runs never overlap: the second leaves at once"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
echo 10.1.2.7 >"$T/hold"
nightlybg
for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
nightly
expect_status 1
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: another run holds $T/state/lock; this one does nothing" ] ||
	fail "the second run says: $(cat "$T/err")"
[ "$(runs | wc -l)" = 1 ] || fail "the second run made a run: $(runs | tr '\n' ' ')"
: >"$T/go"
wait "$runner" || fail "the first run failed"
expect_latest "$(lastrun)"

scase "an empty list: nothing runs, nothing is made"
: >"$T/etc/prefixes"
rmdir "$T/state"
nightly
expect_status 0
expect_out "$T/etc/prefixes is empty: nothing to sweep\n"
expect_quiet
expect_lookups
[ ! -e "$T/state" ] || fail "an empty list made the state directory"

scase "the server of the settings, and this machine as an ssh login"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting server 192.0.2.53
setting port 5300
setting sshlogins 2/:
nightly
expect_status 0
expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
grep -q '^@192\.0\.2\.53 -p 5300 +short -x 10\.1\.2\.0 +noshort ' "$T/dig.log" || fail "the lookups were: $(head -2 "$T/dig.log")"
[ "$(grep -c '^@192\.0\.2\.53 -p 5300 +short -x ' "$T/dig.log")" = 256 ] || fail "not every lookup asked the server"
setting server ::1
setting port ''
nightly
expect_status 0
grep -q '^@::1 +short -x 10\.1\.2\.0 +noshort ' "$T/dig.log" || fail "the lookups were: $(tail -1 "$T/dig.log")"

scase "sshlogins=: each login once, and a second line adds its logins to the first's"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting sshlogins '2/:,sweep1.example'
echo 'sshlogins=root@sweep2.example 3/sweep3.example' >>"$T/etc/sweep.conf"
# no host answers over ssh: this machine sweeps alone
cat >"$T/bin/ssh" <<'SSH'
#!/bin/sh
echo "ssh: connect to host port 22: Connection refused" >&2
exit 255
SSH
chmod +x "$T/bin/ssh"
# what the runner calls ptr-block-sweep-parallel with, one argument a line
cat >"$T/bin/ptr-block-sweep-parallel" <<PARALLEL
#!/bin/sh
printf '%s\n' "\$@" >"\$T/parallel.args"
exec "$PBSP" "\$@"
PARALLEL
chmod +x "$T/bin/ptr-block-sweep-parallel"
nightly
expect_status 0
expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
printf '%s\n' -j 4 -r -S 2/: -S '4/ssh -o BatchMode=yes sweep1.example' -S '4/ssh -o BatchMode=yes root@sweep2.example' \
	-S '3/ssh -o BatchMode=yes sweep3.example' "$T/etc/prefixes" >"$T/expected"
cmp -s "$T/expected" "$T/parallel.args" || fail "ptr-block-sweep-parallel was called with: $(tr '\n' '|' <"$T/parallel.args")"

scase "records off: bare names, compared as such"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting records no
nightly
expect_status 0
printf 'srv5.example.\nsrv9.example.\n' >"$T/expected"
cmp -s "$T/expected" "$T/state/runs/$(lastrun)/010.001.002.0-24-inaddr.txt" || fail "the bare result file differs"
first=$(lastrun)
zone2
nightly
expect_status 0
second=$(lastrun)
expect_out "run $second finished: 1 blocks, 2 names, 0 changes since $first, 0 failed\n"
# records on again: the two forms cannot be compared, yet the run is good
setting records yes
nightly
expect_status 1
expect_latest "$(lastrun)"
grep -q "^ptr-block-sweep-nightly: the comparison with .* failed$" "$T/err" || fail "standard error: $(cat "$T/err")"
expect_out "run $(lastrun) finished: 1 blocks, 2 names, no comparison with $second, 0 failed\n"

scase "confirm: whether each PTR name leads back, in confirm.txt and counted in the summary"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
setting confirm yes
setting server 192.0.2.53
mkdir "$T/metrics"
setting metrics "$T/metrics"
# the forward lookups of dig -f: $T/forward holds "NAME ADDRESS" lines, a
# name not there does not exist; every other lookup as the case's dig
mv "$T/bin/dig" "$T/reverse-dig"
printf '%s\n' 'srv5.example. 10.1.2.5' 'srv9.example. 10.1.2.99' >"$T/forward"
cat >"$T/bin/dig" <<'DIG'
#!/bin/bash
batch= prev=
for a; do
	[ "$prev" = -f ] && batch=$a
	prev=$a
done
[ -n "$batch" ] || exec "$T/reverse-dig" "$@"
printf '%s\n' "$*" >>"$T/forward.log"
[ -e "$T/forward.fail" ] && { echo "dig: batch mode broken" >&2; exit 10; }
while read -r _ name _; do
	address=$(awk -v n="$name" '$1 == n { print $2 }' "$T/forward")
	echo ";; ->>HEADER<<- opcode: QUERY, status: $([ -n "$address" ] && echo NOERROR || echo NXDOMAIN), id: 1"
	printf ';; QUESTION SECTION:\n;%s\t\tIN A\n' "$name"
	[ -n "$address" ] && printf ';; ANSWER SECTION:\n%s\t\tA\t%s\n' "$name" "$address"
	echo
done <"$batch"
DIG
chmod +x "$T/bin/dig"
nightly
expect_status 0
first=$(lastrun)
expect_out "run $first finished: 2 blocks, 3 names, no earlier run to compare with, 2 unconfirmed, 0 failed\n"
expect_quiet
printf '10.1.2.5\tsrv5.example.\tconfirmed\n10.1.2.9\tsrv9.example.\tmismatch\n10.1.3.1\tgw.example.\tno-address\n' >"$T/expected"
cmp -s "$T/expected" "$T/state/runs/$first/confirm.txt" || fail "confirm.txt: $(cat "$T/state/runs/$first/confirm.txt")"
unconfirmed=$(sed -n 's/^ptr_block_sweep_unconfirmed_names //p' "$T/metrics/ptr-block-sweep.prom")
[ "$unconfirmed" = 2 ] || fail "the metrics' unconfirmed names: '$unconfirmed'"
# one dig a block, asking the server of the settings
[ "$(grep -c '^@192\.0\.2\.53 +noshort +noall +comments +question +answer +nottlid +nocl -f /dev/fd/[0-9]*$' "$T/forward.log")" = 2 ] ||
	fail "the forward lookups: $(cat "$T/forward.log")"
# the confirmation fails: the run is finished and latest, its status 1
: >"$T/forward.fail"
nightly
expect_status 1
second=$(lastrun)
expect_latest "$second"
expect_out "run $second finished: 2 blocks, 3 names, 0 changes since $first, no confirmation, 0 failed\n"
printf '%s\n' "ptr-block-sweep-confirm: dig failed with exit status 10: dig: batch mode broken" \
	"ptr-block-sweep-nightly: the confirmation of the PTR names failed" >"$T/expected"
cmp -s "$T/expected" "$T/err" || fail "standard error: $(cat "$T/err")"
[ -e "$T/state/runs/$second/confirm.txt" ] && fail "a failed confirmation left confirm.txt"
grep -q '^ptr_block_sweep_unconfirmed_names' "$T/metrics/ptr-block-sweep.prom" &&
	fail "a run whose confirmation failed counts unconfirmed names"
# confirm=no, the default: no confirm.txt, nothing in the summary
rm "$T/forward.fail" "$T/forward.log"
setting confirm no
nightly
expect_status 0
expect_out "run $(lastrun) finished: 2 blocks, 3 names, 0 changes since $second, 0 failed\n"
[ -e "$T/state/runs/$(lastrun)/confirm.txt" ] && fail "confirm=no wrote confirm.txt"
[ -e "$T/forward.log" ] && fail "confirm=no looked names up: $(cat "$T/forward.log")"
# bare names say no address: refused before anything runs
setting confirm yes
setting records no
nightly
expect_status 1
confirmerr="ptr-block-sweep-nightly: $T/etc/sweep.conf: confirm=yes needs records=yes: bare names say no address"
[ "$(cat "$T/err")" = "$confirmerr" ] || fail "standard error: $(cat "$T/err")"

# A bad settings file: one line that says what is wrong, status 1, and
# nothing run or made.  Each case: the line, and the message's end.
while IFS='|' read -r line says; do
	scase "settings: $line"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	printf '%s\n' "$line" >>"$T/etc/sweep.conf"
	rmdir "$T/state"
	n=$(wc -l <"$T/etc/sweep.conf")
	nightly
	expect_status 1
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $T/etc/sweep.conf:$n: $says" ] ||
		fail "standard error: $(cat "$T/err"), expected the line $n: $says"
	expect_lookups
	[ ! -e "$T/state" ] || fail "a bad setting made the state directory"
	[ -z "$(ls "$T/run")" ] || fail "a setting ran something: $(ls "$T/run")"
done <<'CASES'
jobs=0|jobs must be a number from 1 to 999: 0
jobs=4; touch pwned|jobs must be a number from 1 to 999: 4; touch pwned
records=maybe|records must be yes or no: maybe
confirm=1|confirm must be yes or no: 1
batch=maybe|batch must be yes or no: maybe
keep=0|keep must be a number from 1 to 9999: 0
server=$(touch pwned)|server must be an IPv4 or IPv6 address: $(touch pwned)
server=192.0.2.256|server must be an IPv4 or IPv6 address: 192.0.2.256
server=ns.example.|server must be an IPv4 or IPv6 address: ns.example.
server=1:2:3:4:5:6:7:8:9|server must be an IPv4 or IPv6 address: 1:2:3:4:5:6:7:8:9
server=192.0.2.1' -p 1|server must be an IPv4 or IPv6 address: 192.0.2.1' -p 1
server=010.0.0.1|server must be an IPv4 or IPv6 address, its numbers without leading zeros (dig reads 010 as octal): 010.0.0.1
server=192.0.2.01|server must be an IPv4 or IPv6 address, its numbers without leading zeros (dig reads 010 as octal): 192.0.2.01
server=::ffff:010.0.0.1|server must be an IPv4 or IPv6 address, its numbers without leading zeros (dig reads 010 as octal): ::ffff:010.0.0.1
server=0.0.0.0|server must be one server's address, not the unspecified or the broadcast address: 0.0.0.0
server=255.255.255.255|server must be one server's address, not the unspecified or the broadcast address: 255.255.255.255
server=::|server must be one server's address, not the unspecified or the broadcast address: ::
server=0:0:0:0:0:0:0:0|server must be one server's address, not the unspecified or the broadcast address: 0:0:0:0:0:0:0:0
server=::ffff:0.0.0.0|server must be one server's address, not the unspecified or the broadcast address: ::ffff:0.0.0.0
port=65536|port must be a number from 1 to 65535: 65536
sshlogins=ssh -i key host|not an ssh login ([N/][user@]host, or :): -i
sshlogins=host;touch pwned|not an ssh login ([N/][user@]host, or :): host;touch
sshlogins=0/host|not an ssh login ([N/][user@]host, or :): 0/host
metrics=var/lib/prometheus|metrics must be a directory's absolute path: var/lib/prometheus
colour=blue|no such setting: colour
touch pwned|not a setting (KEY=VALUE): touch pwned
CASES

scase "settings: a port with no server"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
setting port 53
nightly
expect_status 1
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $T/etc/sweep.conf: port is set, but no server" ] || fail "standard error: $(cat "$T/err")"

scase "the server of the settings with a TMPDIR whose path holds a colon: every lookup asks it"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting server 192.0.2.53
setting port 5300
mkdir "$T/tmp:x"
TMPDIR=$T/tmp:x PATH="$T/bin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
expect_quiet
[ "$(grep -c ' -x ' "$T/dig.log")" = 256 ] || fail "$(grep -c ' -x ' "$T/dig.log") lookups, expected 256"
grep -v '^@192\.0\.2\.53 -p 5300 +short -x ' "$T/dig.log" | head -n 1 | grep . && fail "a lookup did not ask the server"
[ ! -e "$T/state/.server" ] || fail "the server's dig was left in the state directory"

if inmountns; then
	scase "the server of the settings with TMPDIR mounted noexec: every lookup asks it"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting server 192.0.2.53
	nightlyns "mount -t tmpfs -o noexec tmpfs '$T/tmp'"
	expect_status 0
	expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
	expect_quiet
	[ "$(grep -c '^@192\.0\.2\.53 +short -x ' "$T/dig.log")" = 256 ] || fail "not every lookup asked the server: $(grep -v '^@192\.0\.2\.53 ' "$T/dig.log" | head -n 2)"

	scase "the server of the settings with the state directory mounted noexec: one line, nothing swept"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting server 192.0.2.53
	mkdir "$T/metrics"
	setting metrics "$T/metrics"
	nightlyns "mount -t tmpfs -o noexec,mode=0755 tmpfs '$T/state'"
	expect_status 1
	expect_out ""
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: server=192.0.2.53: $T/state/.server/dig cannot be run: the state directory's file system is mounted noexec; nothing was swept" ] ||
		fail "standard error: $(cat "$T/err")"
	expect_metrics 0 0 0 0
	grep ' -x ' "$T/dig.log" | head -n 1 | grep . && fail "a lookup was made"

	scase "metrics= on a full file system: the old file stays whole, the message says so, status 1"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	mkdir "$T/metrics" "$T/after"
	setting metrics "$T/metrics"
	printf '%s\n' '# a file of an earlier run' 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' >"$T/old.prom"
	nightlyns "mount -t tmpfs -o size=64k tmpfs '$T/metrics' && cp '$T/old.prom' '$T/metrics/ptr-block-sweep.prom' &&
		cat /dev/zero >'$T/metrics/filler' 2>/dev/null" "rm '$T/metrics/filler'; cp -a '$T/metrics/.' '$T/after/'"
	expect_status 1
	expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: cannot write the metrics $T/metrics/ptr-block-sweep.prom: No space left on device" ] ||
		fail "standard error: $(cat "$T/err")"
	cmp -s "$T/old.prom" "$T/after/ptr-block-sweep.prom" || fail "the old file became: $(head -c 300 "$T/after/ptr-block-sweep.prom" | tr '\n' '|')"
	[ "$(find "$T/after" -mindepth 1 -printf '%f ')" = 'ptr-block-sweep.prom ' ] ||
		fail "the metrics directory held: $(find "$T/after" -mindepth 1 -printf '%f ')"
	expect_latest "$(lastrun)"

	scase "a full state directory: the message says so"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	nightlyns "mount -t tmpfs -o size=64k,mode=0755 tmpfs '$T/state' && cat /dev/zero >'$T/state/filler' 2>/dev/null"
	expect_status 1
	expect_out ""
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: cannot write $T/state/runs.order: No space left on device" ] ||
		fail "standard error: $(cat "$T/err")"
	expect_lookups
fi

scase "sshlogins= is not expanded as file names"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
cat >"$T/bin/ssh" <<'SSH'
#!/bin/sh
printf '%s\n' "$*" >>"$T/ssh.log"
exit 255
SSH
chmod +x "$T/bin/ssh"
setting sshlogins '*'
n=$(grep -n '^sshlogins=' "$T/etc/sweep.conf" | cut -d: -f1)
cd "$T/etc" || exit 1
nightly
cd "$T/run" || exit 1
expect_status 1
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $T/etc/sweep.conf:$n: not an ssh login ([N/][user@]host, or :): *" ] ||
	fail "standard error: $(cat "$T/err")"
[ ! -e "$T/ssh.log" ] || fail "ssh was started: $(head -n 2 "$T/ssh.log")"
expect_lookups

scase "no ssh host can be reached: the summary says that no block was swept, and why"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
cat >"$T/bin/ssh" <<'SSH'
#!/bin/sh
echo "ssh: connect to host sweep1.example port 22: Connection refused" >&2
exit 255
SSH
chmod +x "$T/bin/ssh"
setting sshlogins sweep1.example
nightly
expect_status 3
expect_out ""
summary=$(tail -n 1 "$T/err")
[ "$summary" = "run $(lastrun | sed 's/\.part$//') failed before any block was swept: no host left to sweep on (ptr-block-sweep-parallel, status 3); it stays in $T/state/runs/$(lastrun), latest stays unset" ] ||
	fail "the summary: $summary"
grep -q 'sweep1\.example left out: ssh: connect to host sweep1\.example port 22: Connection refused$' "$T/err" || fail "standard error: $(cat "$T/err")"
expect_lookups

scase "a broken zone in records mode: its block is counted failed, nothing is compared"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
nightly
good=$(lastrun)
# as the records wrapper reports an answer whose status is SERVFAIL
cat >"$T/bin/dig" <<'DIG'
#!/bin/bash
printf '%s\n' "$*" >>"$T/dig.log"
case " $* " in
*' -x 10.1.3.'*)
	echo ';; ->>HEADER<<- opcode: QUERY, status: SERVFAIL, id: 4711'
	exit 9
	;;
esac
exit 0
DIG
nightly
expect_status 2
bad=$(lastrun)
summary=$(tail -n 1 "$T/err")
[ "$summary" = "run ${bad%.part} failed: 2 blocks, 0 names, 1 failed (status 2); it stays in $T/state/runs/$bad, latest stays $good" ] ||
	fail "the summary: $summary"
expect_latest "$good"
[ ! -e "$T/state/runs/$bad/changes.txt" ] || fail "the failed run was compared"

# killedrunner: a run of three blocks, its runner killed outright while
# a lookup of the second block is held; the run's directory in cut
killedrunner() {
	printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
	zone1
	setting jobs 1
	echo 10.1.3.7 >"$T/hold"
	nightlybg
	for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
	[ -e "$T/waiting" ] || fail "the run never reached 10.1.3.7"
	kill -KILL "$runner"
	{ wait "$runner"; } 2>/dev/null
	cut=$(lastrun)
	rm "$T/hold"
}

scase "the runner killed outright: its sweep ends within seconds, and the next run resumes it at once"
killedrunner
# the held lookup never ends by itself in time: only its sweep's end ends it
deadline=$((SECONDS + 30))
while left=$(sweeping) && [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
[ -z "$left" ] || fail "half a minute after the runner's death, still sweeping:$left"
: >"$T/dig.log"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
expect_latest "${cut%.part}"
grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
# whatever was left is ended here
: >"$T/go"

scase "the runner killed outright: a run started at once is not refused"
killedrunner
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
left=$(sweeping)
[ -z "$left" ] || fail "still sweeping after the next run:$left"
: >"$T/go"

scase "SIGTERM during the comparison: the run ends by it and moves nothing"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
nightly
[ "$rc" = 0 ] || fail "the first run ended with status $rc: $(head -c 400 "$T/err")"
good=$(lastrun)
cat >"$T/bin/ptr-block-sweep-diff" <<DIFF
#!/bin/bash
: >"\$T/comparing"
for _ in \$(seq 1200); do [ -e "\$T/go" ] && break; sleep 0.1; done
exec "$PBSD" "\$@"
DIFF
chmod +x "$T/bin/ptr-block-sweep-diff"
zone2
nightlybg
for _ in $(seq 2400); do [ -e "$T/comparing" ] && break; sleep 0.05; done
[ -e "$T/comparing" ] || fail "the run never reached its comparison"
kill -TERM "$runner"
for _ in $(seq 600); do kill -0 "$runner" 2>/dev/null || break; sleep 0.05; done
kill -0 "$runner" 2>/dev/null && fail "half a minute after SIGTERM the runner was still there"
: >"$T/go"
{ wait "$runner"; } 2>/dev/null
rc=$?
expect_status 143
cut=$(lastrun)
[ "$(cat "$T/bg.err")" = "ptr-block-sweep-nightly: run ${cut%.part} interrupted by SIGTERM during the comparison; it stays in $T/state/runs/$cut, and the next run starts afresh" ] ||
	fail "standard error: $(cat "$T/bg.err")"
expect_latest "$good"
expect_runs "$good" "$cut"
[ ! -e "$T/state/runs/$cut/changes.txt" ] || fail "the interrupted run has a comparison"
nightly
expect_status 0
next=$(lastrun)
expect_out "run $next finished: 1 blocks, 2 names, 2 changes since $good, 0 failed\n"
expect_runs "$good" "$next"

# holdat COMMAND PATTERN: a COMMAND first on PATH that, when its arguments
# match the glob PATTERN, marks $T/waiting and holds until $T/go appears
# (two minutes at most), then runs the real one; SIGQUIT ends it as it
# ends the command (bash alone would go on)
holdat() {
	cat >"$T/bin/$1" <<HOLD
#!/bin/bash
trap 'exit 131' QUIT
case "\$*" in
$2)
	: >"\$T/waiting"
	for _ in \$(seq 1200); do [ -e "\$T/go" ] && break; sleep 0.1; done
	;;
esac
exec $(type -P "$1") "\$@"
HOLD
	chmod +x "$T/bin/$1"
}

# A signal at each step of a run, to the runner alone (kill PID) and to its
# whole process group at once (as systemctl stop sends it to every process
# of the service): the runner ends by it, status 128+N, with one line that
# names the step, and moves nothing; the next run goes on as that line
# says.  SIGQUIT too: bash cannot end itself by it.  During the sweep the
# signal to the group is ptr-block-sweep-parallel's to take (its own
# tests), so that step goes to the runner alone.  Each row: the signals,
# the step, what holds the run there (a lookup held by the stand-in dig,
# or a command of the runner's and the pattern that holdat holds it at),
# the run's names, changes and failed blocks in the metrics, and the line,
# where SIGNAL stands for the signal, RUN for the run's name and DIR for
# its directory.  Every case starts from one finished run ($good) of two
# blocks.
# a process that SIGQUIT ends leaves no core in the case's directories
ulimit -c 0
while IFS='|' read -r signals step hold pattern figures says; do
	for signal in $signals; do
		for to in runner group; do
			[ "$to/$hold" = group/dig ] && continue
			scase "SIG$signal $step, to the $to: the run ends by it and moves nothing"
			printf '10.1.%d.0/24\n' 2 3 >"$T/etc/prefixes"
			zone1
			setting jobs 1
			mkdir "$T/metrics"
			setting metrics "$T/metrics"
			case $step in
			'at the server check') setting server 192.0.2.53 ;;
			'while older runs are removed') setting keep 2 ;;
			esac
			nightly
			[ "$rc" = 0 ] || fail "the first run ended with status $rc: $(head -c 400 "$T/err")"
			good=$(lastrun)
			before=("$good")
			case $step in
			'while older runs are removed')
				nightly
				before+=("$(lastrun)")
				setting keep 1
				;;
			'while it waits to resume an interrupted run')
				interrupt
				before+=("$cut")
				;;
			esac
			success=$(metric ptr_block_sweep_last_success_timestamp_seconds)
			zone2
			rm -f "$T/waiting" "$T/go"
			if [ "$hold" = dig ]; then
				echo 10.1.3.7 >"$T/hold"
			else
				holdat "$hold" "$pattern"
			fi
			: >"$T/dig.log"
			killtool=
			[ "$to" = runner ] && killtool=1
			TMPDIR=$T/tmp KILLSIG=$signal KILLTOOL=$killtool RELEASE=$T/go ingroupof "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state"
			rm -f "$T/hold"
			[ "$hold" = dig ] || rm "$T/bin/$hold"
			num=$(kill -l "$signal")
			[ "$how" = "signal $num" ] || fail "the runner ended by $how, expected signal $num; standard error: $(head -c 400 "$T/err")"
			new=$(runs | grep -v -x -F "$(printf '%s\n' "${before[@]}")")
			run=${new%.part}
			want=${says//SIGNAL/SIG$signal}
			want=${want//RUN/$run}
			want=${want//DIR/$T/state/runs/$new}
			[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $want" ] || fail "standard error: $(cat "$T/err"), expected: $want"
			[ ! -e "$T/state/.server" ] || fail "the server's dig was left in the state directory"
			[ -z "$(ls -A "$T/tmp")" ] || fail "left in TMPDIR: $(ls -A "$T/tmp")"
			# the run's figures; only a run that became latest is a success
			[ "$step" = 'while older runs are removed' ] && success=$(metric ptr_block_sweep_last_run_timestamp_seconds)
			# shellcheck disable=SC2086 # the three figures, one a word
			expect_metrics "$success" $figures
			case $step in
			'while older runs are removed')
				# the run is whole and latest; the removal under way ends, no
				# other begins, and the next run removes the rest
				expect_out "run $run finished: 2 blocks, 4 names, 5 changes since ${before[1]}, 0 failed\n"
				expect_latest "$run"
				if [ "$to" = runner ]; then
					expect_runs "$good" "$run"
				else
					expect_runs "${before[@]}" "$run"
				fi
				nightly
				expect_status 0
				expect_runs "$(lastrun)"
				continue
				;;
			'at the server check' | 'while it waits to resume an interrupted run')
				[ -z "$new" ] || fail "a run was made: $new"
				expect_lookups
				;;
			*)
				[[ $new =~ ^[0-9]{8}T[0-9]{6}Z\.part$ ]] || fail "the interrupted run is ${new:-missing}"
				if [ "$step" != 'while latest is moved' ] && [ -e "$T/state/runs/$new/changes.txt" ]; then
					fail "the interrupted run has a comparison"
				fi
				;;
			esac
			expect_out ""
			expect_latest "$good"
			expect_runs "${before[@]}" ${new:+"$new"}
			# the next run: a resumed one keeps its name and sweeps only what was left
			: >"$T/dig.log"
			nightly
			expect_status 0
			next=$(lastrun)
			changes=5
			case $want in
			*'before the sweep started'*) resumed=${before[1]:-} ;;
			*'next run resumes it') resumed=$new ;;
			*) resumed= ;;
			esac
			if [ -n "$resumed" ]; then
				[ "$next" = "${resumed%.part}" ] || fail "the next run is $next, not the resumed ${resumed%.part}"
				grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
				# the run resumed after a wait swept 10.1.2 before zone2
				[ "$resumed" = "$new" ] || changes=3
			else
				[ "$next" != "$run" ] || fail "the next run took the interrupted run's name"
				[ "$(grep -c ' -x ' "$T/dig.log")" = 512 ] || fail "the next run made $(grep -c ' -x ' "$T/dig.log") lookups, expected 512"
			fi
			expect_out "run $next finished: 2 blocks, 4 names, $changes changes since $good, 0 failed\n"
			expect_latest "$next"
		done
	done
done <<'ROWS'
TERM|while it waits to resume an interrupted run|flock|-w\ *|0 0 0|interrupted by SIGNAL before the sweep started; nothing was swept
TERM QUIT|at the server check|echo|ptr-block-sweep-nightly-*|0 0 0|interrupted by SIGNAL before the sweep started; nothing was swept
TERM QUIT|during the sweep|dig||2 0 1|run RUN interrupted by SIGNAL; it stays in DIR, and the next run resumes it
TERM QUIT|during the comparison|ptr-block-sweep-diff|*|4 0 0|run RUN interrupted by SIGNAL during the comparison; it stays in DIR, and the next run starts afresh
TERM|while latest is moved|ln|*\ latest.new|4 0 0|run RUN interrupted by SIGNAL after its sweep; it stays in DIR, and the next run starts afresh
TERM QUIT|while older runs are removed|rm|-rf\ --\ runs/*|4 5 0|run RUN finished and is latest; SIGNAL came while older runs were removed, and the next run removes the rest
ROWS

scase "metrics=: every run writes its figures, a failed one keeps the last success"
printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
zone1
mkdir "$T/metrics"
setting metrics "$T/metrics"
t0=$(date +%s)
# as the service runs it (UMask=0077): the file is for node_exporter's user too
(umask 077 && nightly && echo "$rc" >"$T/rc")
rc=$(cat "$T/rc")
t1=$(date +%s)
expect_status 0
success=$(metric ptr_block_sweep_last_success_timestamp_seconds)
{ [ "$success" -ge "$t0" ] && [ "$success" -le "$t1" ]; } 2>/dev/null || fail "the last success is $success, not from $t0 to $t1"
[ "$(metric ptr_block_sweep_last_run_timestamp_seconds)" = "$success" ] || fail "the last run is $(metric ptr_block_sweep_last_run_timestamp_seconds), not the last success $success"
awk -v d="$(metric ptr_block_sweep_run_duration_seconds)" -v t=$((t1 - t0 + 1)) 'BEGIN { exit !(d ~ /^[0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9]$/ && d > 0 && d <= t) }' ||
	fail "the run took $(metric ptr_block_sweep_run_duration_seconds) s, within $t0 to $t1"
expect_metrics "$success" 3 0 0
zone2
nightly
expect_status 0
second=$(metric ptr_block_sweep_last_success_timestamp_seconds)
expect_metrics "$second" 4 5 0
: >"$T/down"
nightly
expect_status 2
expect_metrics "$second" 0 0 2
[ "$(metric ptr_block_sweep_last_run_timestamp_seconds)" -ge "$second" ] || fail "the failed run's time is before the last success"
rm "$T/down"

scase "metrics=: the old file's last success is read as a number alone, and no name there is followed"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
mkdir "$T/metrics"
setting metrics "$T/metrics"
: >"$T/down"
# never evaluated
# shellcheck disable=SC2016 # the file's text, as a hostile one holds it
printf '%s\n' 'ptr_block_sweep_last_success_timestamp_seconds $(touch pwned)' >"$T/metrics/ptr-block-sweep.prom"
nightly
expect_status 2
expect_metrics 0 0 0 1
if [ -e "$T/run/pwned" ] || [ -e "$T/state/pwned" ]; then fail "the old file was run"; fi
printf '%s\n' '# a file of an earlier run' 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' >"$T/metrics/ptr-block-sweep.prom"
nightly
expect_status 2
expect_metrics 1766631302 0 0 1
# a link in its place is replaced, never read or written through
printf '%s\n' 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' >"$T/target"
rm "$T/metrics/ptr-block-sweep.prom"
ln -s "$T/target" "$T/metrics/ptr-block-sweep.prom"
nightly
expect_status 2
[ ! -L "$T/metrics/ptr-block-sweep.prom" ] || fail "the link is still there"
expect_metrics 0 0 0 1
[ "$(cat "$T/target")" = 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' ] || fail "the link's target was written: $(head -c 200 "$T/target")"
rm "$T/down"
# a directory that is a link is not written to
rm -r "$T/metrics"
mkdir "$T/real"
ln -s "$T/real" "$T/metrics"
zone1
nightly
expect_status 1
expect_out "run $(lastrun) finished: 1 blocks, 2 names, no earlier run to compare with, 0 failed\n"
[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: cannot write the metrics $T/metrics/ptr-block-sweep.prom: not a directory, or a symbolic link" ] ||
	fail "standard error: $(cat "$T/err")"
[ -z "$(ls -A "$T/real")" ] || fail "written through the link: $(ls -A "$T/real")"
expect_latest "$(lastrun)"

scase "metrics=: a FIFO in the file's place is never opened, and the run ends"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
mkdir "$T/metrics"
setting metrics "$T/metrics"
mkfifo "$T/metrics/ptr-block-sweep.prom"
# and one that takes the file's place once the runner has looked at it
printf '%s\n' 'ptr_block_sweep_last_success_timestamp_seconds 1766631302' >"$T/old.prom"
cat >"$T/bin/head" <<HEAD
#!/bin/bash
for a; do
	if [ "\$a" = "\$T/metrics/ptr-block-sweep.prom" ]; then
		rm -f "\$a"
		mkfifo "\$a"
	fi
done
exec $(type -P head) "\$@"
HEAD
chmod +x "$T/bin/head"
for fifo in before after; do
	[ "$fifo" = after ] && { rm "$T/metrics/ptr-block-sweep.prom"; cp "$T/old.prom" "$T/metrics/ptr-block-sweep.prom"; }
	nightlybg
	for _ in $(seq 1200); do running "$runner" || break; sleep 0.05; done
	if running "$runner"; then
		fail "the run with a FIFO $fifo it looked still runs after a minute"
		# a writer ends the reader's wait
		: >"$T/metrics/ptr-block-sweep.prom"
	fi
	wait "$runner"
	rc=$?
	mv "$T/bg.out" "$T/out"
	mv "$T/bg.err" "$T/err"
	expect_status 0
	expect_out "run $(lastrun) finished: 1 blocks, 2 names, $([ "$fifo" = after ] && echo "0 changes since $(runs | tail -n 2 | head -n 1)" || echo 'no earlier run to compare with'), 0 failed\n"
	expect_quiet
	expect_metrics "$(metric ptr_block_sweep_last_run_timestamp_seconds)" 2 0 0
done

# A second user, for what another user can do to the runner's files.  As
# root the user is made here; without root (a user namespace's root cannot
# write /etc/passwd either) those cases cannot be had: each says so, and in
# CI that is a failure.
otheruser=pbs-nightly-other
secondusers=
madeuser=
if [ "$(id -u)" = 0 ] && [ -w /etc/passwd ]; then
	if id -u "$otheruser" >/dev/null 2>&1; then
		secondusers=1
	elif useradd --system --no-create-home --user-group --shell /usr/sbin/nologin "$otheruser"; then
		secondusers=1 madeuser=1
	fi
fi
# nosecondusers: the case cannot be had here, and says so
nosecondusers() {
	[ -n "$secondusers" ] && return 1
	[ "${CI:-}" = true ] && fail "needed in CI: root, to make a second user"
	echo "skipped [$casename]: a second user can be made only by root"
}
# asother COMMAND...: COMMAND as the other user
asother() {
	setpriv --reuid="$otheruser" --regid="$(id -g "$otheruser")" --clear-groups -- "$@"
}

# The metrics directory as node_exporter's group has it (mode 2775), the
# other user a member of that group: the file of theirs in the metrics
# file's place is not read, and whatever they do to the runner's new file
# between two of its steps reaches no file of root's.  Each row: the
# command that a stand-in first on PATH holds at (a step of a write by
# name), and when the other user swaps the new file for a link to a file
# of root's alone.
while IFS='|' read -r at when; do
	scase "metrics=: the metrics directory's group swaps the new file for a link $when: no file of root's is touched"
	nosecondusers && continue
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	mkdir "$T/metrics"
	chgrp "$(id -g "$otheruser")" "$T/metrics"
	chmod 2775 "$T/metrics"
	chmod o+x "$ROOT" "$T"
	setting metrics "$T/metrics"
	echo "root's alone" >"$T/secret"
	chmod 0600 "$T/secret"
	# shellcheck disable=SC2016 # expanded by the other user's shell
	asother sh -c 'echo ptr_block_sweep_last_success_timestamp_seconds 1766631302 >"$1"' planter "$T/metrics/ptr-block-sweep.prom" ||
		fail "the other user could not write in the metrics directory"
	cat >"$T/bin/$at" <<STANDIN
#!/bin/bash
swap() {
	case \$1 in
	"\$T"/metrics/.ptr-block-sweep.prom.*)
		setpriv --reuid=$otheruser --regid=$(id -g "$otheruser") --clear-groups -- ln -sfn "\$T/secret" "\$1" ;;
	esac
}
if [ $at = mktemp ]; then
	made=\$($(type -P "$at") "\$@") || exit
	swap "\$made"
	echo "\$made"
	exit 0
fi
for a; do swap "\$a"; done
exec $(type -P "$at") "\$@"
STANDIN
	chmod +x "$T/bin/$at"
	: >"$T/down"
	nightly
	expect_status 2
	[ "$(cat "$T/secret")" = "root's alone" ] || fail "the file of root's was written: $(head -c 300 "$T/secret" | tr '\n' '|')"
	[ "$(stat -c %a "$T/secret")" = 600 ] || fail "the file of root's has the mode $(stat -c %a "$T/secret")"
	[ ! -L "$T/metrics/ptr-block-sweep.prom" ] || fail "the metrics file is a link to $(readlink "$T/metrics/ptr-block-sweep.prom")"
	expect_metrics 0 0 0 1
	[ "$(stat -c %U "$T/metrics/ptr-block-sweep.prom")" = "$(id -un)" ] || fail "the metrics file belongs to $(stat -c %U "$T/metrics/ptr-block-sweep.prom")"
done <<'ROWS'
mktemp|before the write
chmod|before its mode is set
mv|before the rename
ROWS

# snapshot: what the case's directory holds but for the test's own files,
# each name with its type, mode, owner and size
snapshot() {
	find "$T" -printf '%P %y %m %u %s\n' | grep -v -E '^(out|err|before|expected|dig\.log) ' | sort
}

# A state directory that is not this user's alone is refused before
# anything is written or run: one line, status 1, no lookup, nothing in
# it changed, and the file that the other user's link leads to untouched.
# Each row: whether it takes the other user (o), what is done as root
# before the run (in $T, the case's directory; the other user plants with
# asother), the state directory's path under $T, and the line's start
# (the path it names, and why).
while IFS='|' read -r other setup path says; do
	scase "a state directory where $says: refused before anything is written or run"
	[ "$other" = o ] && nosecondusers && continue
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting server 192.0.2.53
	echo "root's alone" >"$T/secret"
	chmod 0600 "$T/secret"
	chmod o+x "$ROOT"
	mkdir "$T/state/runs"
	(cd "$T" && eval "$setup") || fail "the setup failed: $setup"
	snapshot >"$T/before"
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/$path" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 1
	expect_out ""
	want="ptr-block-sweep-nightly: $T/$says"
	[[ $says == *'plain file' ]] || want+=": the state directory and its runs/ and .server/ must be directories of this user's alone"
	[ "$(cat "$T/err")" = "$want" ] || fail "standard error: $(cat "$T/err"), expected: $want"
	expect_lookups
	[ "$(snapshot)" = "$(cat "$T/before")" ] ||
		fail "files changed: $(diff "$T/before" <(snapshot) | grep '^[<>]' | head -5 | tr '\n' '|')"
	{ [ "$(cat "$T/secret")" = "root's alone" ] && [ "$(stat -c %a "$T/secret")" = 600 ]; } || fail "the file of root's was written"
	chmod 0755 "$T"
done <<'ROWS'
o|rm -r state && chmod 1777 . && asother mkdir -m 0755 state && asother ln -s ../secret state/lock && asother mkdir state/runs|state|state belongs to another user
o|chown "$otheruser" state/runs|state|state/runs belongs to another user
o|rm -r state && mkdir real real/runs && chmod 1777 . && asother ln -s real state|state|state is a symbolic link of another user's
o|mkdir state/.server && chown "$otheruser" state/.server|state|state/.server belongs to another user
-|chmod 0775 state|state|state can be written by others than its owner
-|chmod 1777 state|state|state can be written by others than its owner
-|chmod 0777 state/runs|state|state/runs can be written by others than its owner
-|mv state/runs elsewhere && ln -s ../elsewhere state/runs|state|state/runs is a symbolic link
-|ln -s ../secret state/.server|state|state/.server is a symbolic link
-|mkdir shared && chmod 0777 shared && mv state shared/|shared/state|shared/state lies in a directory that others may write
-|ln -s ../secret state/lock|state|state/lock is not a plain file
ROWS

scase "a umask that lets the group write: nothing that the runner makes can be written by others"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting server 192.0.2.53
rmdir "$T/state"
for _ in 1 2; do
	(umask 002 && nightly && echo "$rc" >"$T/rc")
	rc=$(cat "$T/rc")
	expect_status 0
done
writable=$(find "$T/state" ! -type l -perm /022 -printf '%P ')
[ -z "$writable" ] || fail "others may write: $writable"

# One count of names, in the summary and in the metrics: the PTR names,
# not the targets of RFC 2317 CNAMEs, in both modes.
for records in yes no; do
	scase "names through an RFC 2317 CNAME, records=$records: counted once each"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	setting records "$records"
	mkdir "$T/metrics"
	setting metrics "$T/metrics"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/bash
case " $* " in
*' -x 10.1.2.5 '* | *' -x 10.1.2.6 '*)
	a=" $* "
	a=${a##*-x 10.1.2.}
	a=${a%% *}
	if [[ " $* " == *' +noshort '* ]]; then
		printf '%s.2.1.10.in-addr.arpa.\tCNAME\t%s.0-25.2.1.10.in-addr.arpa.\n' "$a" "$a"
		printf '%s.0-25.2.1.10.in-addr.arpa.\tPTR\thost%s.example.\n' "$a" "$a"
		[ "$a" = 6 ] && printf '6.0-25.2.1.10.in-addr.arpa.\tPTR\talias6.example.\n'
	else
		echo "$a.0-25.2.1.10.in-addr.arpa."
		echo "host$a.example."
		[ "$a" = 6 ] && echo alias6.example.
	fi
	;;
esac
exit 0
DIG
	nightly
	expect_status 0
	expect_out "run $(lastrun) finished: 1 blocks, 3 names, no earlier run to compare with, 0 failed\n"
	[ "$(metric ptr_block_sweep_names)" = 3 ] || fail "the metrics count $(metric ptr_block_sweep_names) names"
done

scase "the clock moved back: keep= goes by the order the runs were made in"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting keep 2
fakeclock
made=()
for when in '2026-06-01 10:00:00' '2026-06-01 09:00:00' '2026-06-01 09:30:00'; do
	echo "$when UTC" >"$T/clock"
	nightly
	expect_status 0
	made+=("$(clockrun "$when")")
done
expect_out "run ${made[2]} finished: 1 blocks, 2 names, 0 changes since ${made[1]}, 0 failed\n"
expect_runs "${made[1]}" "${made[2]}"
expect_latest "${made[2]}"

scase "the clock moved back: the interrupted run is resumed all the same"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
fakeclock
echo '2026-06-01 10:00:00 UTC' >"$T/clock"
nightly
good=$(lastrun)
echo '2026-06-01 09:00:00 UTC' >"$T/clock"
echo 10.1.3.7 >"$T/hold"
nightlybg
for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
kill -TERM "$runner"
{ wait "$runner"; } 2>/dev/null
rm "$T/hold"
cut=$(clockrun '2026-06-01 09:00:00').part
expect_runs "$cut" "$good"
echo '2026-06-01 09:30:00 UTC' >"$T/clock"
: >"$T/dig.log"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, 0 changes since $good, 0 failed\n"
grep -q ' -x 10\.1\.2\.' "$T/dig.log" && fail "the resumed run swept 10.1.2 again"
expect_runs "${cut%.part}" "$good"
expect_latest "${cut%.part}"

scase "stray directories named like runs: never resumed, never counted, never removed"
printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
zone1
setting jobs 1
setting keep 1
interrupt
stray=29991231T235959Z
mkdir -p "$T/state/runs/$stray" "$T/state/runs/$stray.part/ptr-block-sweep-parallel.run"
: >"$T/state/runs/$stray/kept"
nightly
expect_status 0
expect_out "run ${cut%.part} finished: 3 blocks, 3 names, no earlier run to compare with, 0 failed\n"
expect_runs "${cut%.part}" "$stray" "$stray.part"
expect_latest "${cut%.part}"
nightly
expect_status 0
next=$(lastrun)
[ "$next" = "$stray.part" ] && next=$(runs | grep -v -x -e "$stray" -e "$stray.part")
expect_out "run $next finished: 3 blocks, 3 names, 0 changes since ${cut%.part}, 0 failed\n"
expect_runs "$next" "$stray" "$stray.part"
[ -e "$T/state/runs/$stray/kept" ] || fail "the stray directory lost its file"

scase "a run directory that cannot be written: not resumed, and the notes say why"
# root of a user namespace (the suite as a user, in its network
# namespace) is bound by no permission, and has no other user to become
if [ "$(id -u)" = 0 ] && ! setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
	[ "${CI:-}" = true ] && fail "needed in CI: a user whom the permissions bind"
	echo "skipped [$casename]: no user here whom the permissions bind"
else
	printf '10.1.%d.0/24\n' 2 3 4 >"$T/etc/prefixes"
	zone1
	setting jobs 1
	# as a user whom the permissions bind; root reads and writes anything
	asuser=()
	nightlyprog=$PBSN runpath=$PATH
	if [ "$(id -u)" = 0 ]; then
		chmod 0711 "$ROOT"
		: >"$T/dig.log"
		chown nobody "$T" "$T/state" "$T/tmp" "$T/dig.log"
		asuser=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
		# the programs where that user reaches them, wherever the tree they
		# come from was cloned (a root's home is closed to others)
		tree=$ROOT/tree
		mkdir -p "$tree/src" "$tree/bin" "$tree/lib"
		cp "$PBSN" "$PBSP" "$tree/src/"
		cp -R "$(dirname "$PBSP")/../lib/ptr-block-sweep" "$tree/lib/"
		cp "$(command -v ptr-block-sweep)" "$PBSD" "$tree/bin/"
		chmod -R a+rX "$tree"
		nightlyprog=$tree/src/ptr-block-sweep-nightly runpath=$tree/src:$tree/bin:$PATH
	fi
	TMPDIR=$T/tmp PATH="$T/bin:$runpath" "${asuser[@]}" "$nightlyprog" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	good=$(lastrun)
	echo 10.1.3.7 >"$T/hold"
	TMPDIR=$T/tmp PATH="$T/bin:$runpath" "${asuser[@]}" "$nightlyprog" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/bg.out" 2>"$T/bg.err" &
	runner=$!
	for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
	[ -e "$T/waiting" ] || fail "the run never reached 10.1.3.7"
	kill -TERM "$runner"
	wait "$runner"
	rm "$T/hold"
	cut=$(lastrun)
	chmod 0555 "$T/state/runs/$cut"
	TMPDIR=$T/tmp PATH="$T/bin:$runpath" "${asuser[@]}" "$nightlyprog" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 0
	next=$(lastrun)
	expect_out "run $next finished: 3 blocks, 3 names, 0 changes since $good, 0 failed\n"
	printf '%s\n' "ptr-block-sweep-nightly: run ${cut%.part} cannot be resumed: $T/state/runs/$cut cannot be read and written; a new run starts afresh" \
		"ptr-block-sweep-nightly: cannot remove $T/state/runs/$cut (Permission denied); it stays" >"$T/expected"
	cmp -s "$T/expected" "$T/err" || fail "standard error: $(cat "$T/err")"
	expect_runs "$good" "$cut" "$next"
	expect_latest "$next"
	chmod 0755 "$T/state/runs/$cut"
	[ "$(id -u)" = 0 ] && chmod 0700 "$ROOT"
fi

scase "a list that the tool refuses: the summary gives its message"
printf '10.1.2.0/24\n10.1.300.0/24\n' >"$T/etc/prefixes"
mkdir "$T/metrics"
setting metrics "$T/metrics"
nightly
expect_status 1
expect_out ""
cut=$(lastrun)
printf '%s\n' "ptr-block-sweep-nightly: Expecting bbb in 0 to 255 range. Exiting." \
	"run ${cut%.part} failed: ptr-block-sweep refused the list $T/etc/prefixes: Expecting bbb in 0 to 255 range. Exiting. (status 1); it stays in $T/state/runs/$cut, latest stays unset" >"$T/expected"
cmp -s "$T/expected" "$T/err" || fail "standard error: $(cat "$T/err")"
expect_lookups
expect_metrics 0 0 0 0

[ -n "$madeuser" ] && userdel "$otheruser" 2>/dev/null
finish
