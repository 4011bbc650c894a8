# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly's settings as the sweep meets them, with the
# stand-in dig: the server and the ssh logins, records off, confirm, the
# settings refused, a server under a TMPDIR or state directory that is
# odd, full file systems, and hosts or zones that fail.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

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
# first the status file, in the runner's scratch directory
printf '%s\n' --status-file "$T/tmp/ptr-block-sweep-nightly.XXXXXX/sweep.status" -j 4 -r -S 2/: -S '4/ssh -o BatchMode=yes sweep1.example' \
	-S '4/ssh -o BatchMode=yes root@sweep2.example' -S '3/ssh -o BatchMode=yes sweep3.example' "$T/etc/prefixes" >"$T/expected"
sed -E '2s|/ptr-block-sweep-nightly\.[A-Za-z0-9]{6}/sweep\.status$|/ptr-block-sweep-nightly.XXXXXX/sweep.status|' "$T/parallel.args" |
	cmp -s "$T/expected" - || fail "ptr-block-sweep-parallel was called with: $(tr '\n' '|' <"$T/parallel.args")"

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
# name not there does not exist; every other lookup as the case's dig (a
# stand-in in front of common/dig, which answers no forward lookup)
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
[ -e "$T/state/runs/$first/confirm.json" ] && fail "json=no, the default, wrote confirm.json"
# json=yes: confirm.json from the same confirmation, its names asked once
setting json yes
: >"$T/forward.log"
nightly
expect_status 0
jsonrun=$(lastrun)
expect_out "run $jsonrun finished: 2 blocks, 3 names, 0 changes since $first, 2 unconfirmed, 0 failed\n"
printf '10.1.2.5\tsrv5.example.\tconfirmed\n10.1.2.9\tsrv9.example.\tmismatch\n10.1.3.1\tgw.example.\tno-address\n' >"$T/expected"
cmp -s "$T/expected" "$T/state/runs/$jsonrun/confirm.txt" || fail "confirm.txt with json=yes: $(cat "$T/state/runs/$jsonrun/confirm.txt")"
if [ -f "$T/state/runs/$jsonrun/confirm.json" ]; then
	expect_jsonform "$T/state/runs/$jsonrun/confirm.txt" "$T/state/runs/$jsonrun/confirm.json" 'address name status'
else
	fail "json=yes wrote no confirm.json"
fi
[ "$(wc -l <"$T/forward.log")" = 2 ] || fail "json=yes: the forward lookups: $(cat "$T/forward.log")"
first=$jsonrun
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
[ -z "$(find "$T/state/runs/$second" -name 'confirm.json*')" ] || fail "a failed confirmation left $(find "$T/state/runs/$second" -name 'confirm.json*')"
setting json no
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
# as the records wrapper reports an answer whose status is SERVFAIL (a
# stand-in of its own: common/dig prints no status line)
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

finish
