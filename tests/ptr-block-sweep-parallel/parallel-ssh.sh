# ptr-block-sweep-parallel across hosts, for real: the sshd test hosts of
# parallel-lib.sh, whose result files must really travel back.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# shellcheck disable=SC2015 # A && B || fail: it fails when either does
# shellcheck disable=SC2016 # the hosts' bash -c scripts expand their own
. "$(dirname "$0")/../../scripts/netns.sh"
netns -u -- "$@"
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

sshhosts

hostup a 192.0.2.2 192.0.2.1
hostup b 192.0.2.6 192.0.2.5
hosts="a b"
# a host that no packet can reach: no interface leads to it
cat >>"$S/config" <<CFG
Host gone
	HostName 192.0.2.10
	Port 2222
	IdentityFile $S/id
	BatchMode yes
	ConnectTimeout 2
CFG

blocks="10.1.2 10.1.3 10.1.4 10.1.5 10.1.6 10.1.7"

hcase "two hosts over ssh: the files come back whole, nothing stays behind"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 "" 10.1.5.0/24 10.1.6.0/24 10.1.7.0/24 10.1.2.0/24
runpar -j 2 -S "$me@a,1/b" list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)Last line reached.  1 prefix lines found \n$(ready 10.1.5 1)$(ready 10.1.6 1)$(ready 10.1.7 1)$(ready 10.1.2 1)"
expect_summary "7 blocks, 7 swept, 0 stopped, 0 failed, 0 left, 1792 names found"
expect_files list $(for b in $blocks; do resultname "$b"; done) "$record"
for b in $blocks; do expect_swept "$b" a b; done
# shellcheck disable=SC2086 # one block a word
expect_recorded $blocks 10.1.2
[ -s "$H/a/dig.log" ] && [ -s "$H/b/dig.log" ] || fail "not both hosts swept: a $(wc -l <"$H/a/dig.log"), b $(wc -l <"$H/b/dig.log") lookups"
[ $(($(wc -l <"$H/a/dig.log") + $(wc -l <"$H/b/dig.log"))) = $((256 * 7)) ] || fail "the hosts did not do 7 sweeps"
expect_lookups
expect_hosts_clean
expect_nothing_left

hcase "a remote host and this machine together"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 10.1.5.0/24
runpar -j 1 -S "a,:" list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)$(ready 10.1.5 1)"
for b in 10.1.2 10.1.3 10.1.4 10.1.5; do expect_swept "$b" a local; done
expect_recorded 10.1.2 10.1.3 10.1.4 10.1.5
[ -s "$H/a/dig.log" ] && [ -s "$T/dig.log" ] || fail "not both this machine and host a swept"
expect_hosts_clean
expect_nothing_left

hcase "the full ssh login form, with options of its own"
list 10.1.2.0/24
runpar -S "1/ssh -o ConnectTimeout=5 a" list
expect_status 0
expect_swept 10.1.2 a
expect_record "10.1.2.0/24 0 ssh -o ConnectTimeout=5 a"
expect_hosts_clean

hcase "-r on a remote host without the package: the job brings the wrapper"
list 10.1.2.0/24 10.1.3.0/24
runpar -r -j 1 -S a,b list
expect_status 0
for b in 10.1.2 10.1.3; do
	h=$(cut -f 3 "$record" | sed -n "$((${b##*.} - 1))p")
	answers "$b" 0 255 | sed "s/\.\$/.$h./" >"$T/want"
	cmp -s "$T/want" "$(resultname "$b")" || fail "$(resultname "$b") is not the answers of $h"
	grep -qx "+short -x $b.255 +noshort +noall +answer +comments +nottlid +nocl" "$H/$h/dig.log" ||
		fail "$h did not look up $b.255 through the wrapper: $(tail -n 1 "$H/$h/dig.log")"
done
[ "$(cat "$H/a/dig.log" "$H/b/dig.log" | grep -c '^+short -x [0-9.]* +noshort +noall +answer +comments +nottlid +nocl$')" = 512 ] ||
	fail "lookups on the hosts: $(head -n 2 "$H/a/dig.log" | tr '\n' '|')"
expect_hosts_clean
expect_nothing_left

# --server on the hosts: each host's lookups run its own dig (not this
# machine's, which is another file here) with the server first, in
# records mode through the wrapper the job brings.  Each row: the
# options, and what follows the address in every lookup.
while IFS='|' read -r opts tail; do
	hcase "--server on ssh hosts${opts:+, $opts}: every lookup there asks the server, through the host's own dig"
	list 10.1.2.0/24 10.1.3.0/24
	# shellcheck disable=SC2086 # one option a word
	runpar -j 1 $opts -s 192.0.2.53#5353 -S a,b list
	expect_status 0
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	for b in 10.1.2 10.1.3; do
		h=$(cut -f 3 "$record" | sed -n "$((${b##*.} - 1))p")
		answers "$b" 0 255 | sed "s/\.\$/.$h./" >"$T/want"
		cmp -s "$T/want" "$(resultname "$b")" || fail "$(resultname "$b") is not the answers of $h"
	done
	[ "$(cat "$H/a/dig.log" "$H/b/dig.log" | grep -c "^@192\.0\.2\.53 -p 5353 +short -x 10\.1\.[23]\.[0-9]*$tail\$") $(cat "$H/a/dig.log" "$H/b/dig.log" | wc -l)" = "512 512" ] ||
		fail "lookups on the hosts: $(cat "$H/a/dig.log" "$H/b/dig.log" | head -n 2 | tr '\n' '|')"
	expect_lookups
	expect_hosts_clean
	expect_nothing_left
done <<'ROWS'
|
-r| +noshort +noall +answer +comments +nottlid +nocl
ROWS

hcase "a lookup failing on a host stops that block: status 2"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
echo 10.1.3.17=9 >"$H/a/failat"
echo 10.1.3.17=9 >"$H/b/failat"
runpar -j 1 -S a,b list
expect_status 2
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)Lookups for 10.1.3.0/24 stopped at 10.1.3.17: exit status 9.\n$(ready 10.1.4 1)"
expect_swept 10.1.2 a b
expect_swept 10.1.4 a b
[ "$(wc -l <010.001.003.0-24-inaddr.txt)" = 17 ] || fail "010.001.003.0-24-inaddr.txt holds $(wc -l <010.001.003.0-24-inaddr.txt) answers, not 17"
grep -qx $'10.1.3.0/24\t2\t[ab]' "$record" || fail "host record: $(tr '\t\n' ' |' <"$record")"
expect_hosts_clean
expect_nothing_left

# A host that sends back what no job writes, in place of every block's
# file: that block failed there, said once; nothing of it is put in place
# or recorded, no link, device node or FIFO is made here, the file that a
# link points to is never read, and what a status holds is never run.
# Each row: what the host sends (see its rsync; a status that claims a
# host outside the run, holds control bytes, shell code, a status the
# tool never gives, or two lines), and why the block failed.
printf 'a line of a file of root'"'"'s alone\n' >"$ROOT/secret"
chmod 600 "$ROOT/secret"
while IFS='|' read -r hostile why; do
	hcase "a host that sends a $hostile back: its blocks failed there"
	if [ "$hostile" = "result device" ] && [ "$(id -u)" != 0 ]; then
		echo "skipped [$casename]: only root makes device nodes"
		continue
	fi
	list 10.1.2.0/24 10.1.3.0/24
	echo "$hostile" >"$H/a/hostile"
	echo "$ROOT/secret" >"$H/a/linkto"
	runpar -j 1 -S a list
	expect_status 3
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_errlines "ptr-block-sweep-parallel: 10.1.2.0/24 on a: $why" \
		"ptr-block-sweep-parallel: 10.1.3.0/24 on a: $why" \
		"ptr-block-sweep-parallel: 2 blocks, 0 swept, 0 stopped, 2 failed, 0 left, 0 names found, T s" \
		"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
	expect_files list "$record" "$rundir"
	[ -s "$record" ] && fail "host record: $(head -c 200 "$record")"
	left=$(find . \( -type l -o -type b -o -type c -o -type p \) -printf '%p ')
	[ -z "$left" ] || fail "links, devices or FIFOs made here: $left"
	left=$(find . -type f -size +1M -printf '%p ')
	[ -z "$left" ] || fail "kept here: $left"
	[ -z "$(find "$ROOT" -name F)" ] || fail "a status's text ran: $(find "$ROOT" -name F)"
	expect_hosts_clean
	expect_nothing_left
done <<'EOF2'
result link|its result did not come back as a job writes it: not stored
status link|its result did not come back as a job writes it: not stored
result device|its result did not come back as a job writes it: not stored
status nul|its result did not come back as a job writes it: not stored
result fifo|its result did not come back as a job writes it: not stored
status fifo|its result did not come back as a job writes it: not stored
status text 0\tx\n|its result did not come back as a job writes it: not stored
status text 0\tb\n|its result did not come back as a job writes it: not stored
status text 0\t:\n|its result did not come back as a job writes it: not stored
status text 0\ta\033]0;pwned\007\n|its result did not come back as a job writes it: not stored
status text 0\t$(touch "$T/F")\n|its result did not come back as a job writes it: not stored
status text 1\ta\n|its result did not come back as a job writes it: not stored
status text 0\ta\n0\ta\n|its result did not come back as a job writes it: not stored
result big|its result is over 16 MiB, more than the answers of 256 lookups can be: not stored
EOF2

# A host whose jobs print raw control bytes beside the tool's lines: an
# OSC 52 (a write to the terminal's clipboard) on standard output, a window
# title, a carriage return, a tab and bytes from 0x7f up on standard
# error.  They reach the operator escaped as the diff escapes bytes (a
# backslash as \\), the carriage return that ends a line as it is, and the
# tool's own lines unchanged.
hcase "a host whose jobs print control bytes: they arrive escaped"
list 10.1.2.0/24
mv "$H/a/bin/ptr-block-sweep" "$H/a/tool"
cat >"$H/a/bin/ptr-block-sweep" <<'TOOL'
#!/bin/sh
printf '\033]52;c;cHduZWQ=\007\n'
printf 'a\033]0;pwned\007\rb\tc\\d\177\377\r\n' >&2
exec /mnt/tool "$@"
TOOL
chmod +x "$H/a/bin/ptr-block-sweep"
runpar -S a list
mv "$H/a/tool" "$H/a/bin/ptr-block-sweep"
expect_status 0
expect_out '\\027]52;c;cHduZWQ=\\007\n'"$(ready 10.1.2 1)"
expect_errlines $'a\\027]0;pwned\\007\\013b\\009c\\\\d\\127\\255\r' \
	"ptr-block-sweep-parallel: 1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found, T s"
expect_swept 10.1.2 a
expect_hosts_clean
expect_nothing_left

# A host whose run directory holds, beside the job's, directories that no
# block of the run has (past the list's end, 0, a leading 0, past 9
# digits, not a number), each with a status as a job writes it: at the
# end none of them is fetched or named, and the host's directory goes.
hcase "a host whose run directory names blocks that the run does not have: none is fetched"
list 10.1.2.0/24
mv "$H/a/bin/ptr-block-sweep" "$H/a/tool"
cat >"$H/a/bin/ptr-block-sweep" <<'TOOL'
#!/bin/sh
for d in 2 0 01 1234567890 x; do
	mkdir -p "../$d/out" && printf '0\ta\n' >"../$d/status" && printf 'planted.\n' >"../$d/out/010.001.002.0-24-inaddr.txt"
done
exec /mnt/tool "$@"
TOOL
chmod +x "$H/a/bin/ptr-block-sweep"
runpar -S a list
mv "$H/a/tool" "$H/a/bin/ptr-block-sweep"
expect_status 0
expect_out "$(ready 10.1.2 1)"
expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"
expect_swept 10.1.2 a
expect_files list 010.001.002.0-24-inaddr.txt "$record"
expect_hosts_clean
expect_nothing_left

# hostileperl HOST: the host's perl, which GNU parallel's commands there
# run, fails, and says why with a raw escape sequence (a window title) in
# its line
# shellcheck disable=SC2317 # run by the rows of the table below, through eval
hostileperl() {
	cat >"$H/$1/bin/perl" <<'PERL'
#!/bin/sh
printf '\033]0;pwned\007no perl here\n'
exit 1
PERL
	chmod +x "$H/$1/bin/perl"
}

# silentperl HOST: the host's perl fails without a word
# shellcheck disable=SC2317 # run by the rows of the table below, through eval
silentperl() {
	printf '#!/bin/sh\nexit 1\n' >"$H/$1/bin/perl"
	chmod +x "$H/$1/bin/perl"
}

# Hosts that fail the check before any block starts are named once, with
# the reason as ssh or the check gave it (escaped as the diff escapes
# bytes), or the exit status of its check when it said nothing, in a line
# of its own, and left out; with none left the run ends, status 3, before
# any lookup.  Each row: the name, the logins, the hosts'
# setup, and the host's whole line.
while IFS=';' read -r name logins setup why; do
	hcase "a host left out before any block: $name"
	list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
	eval "$setup"
	runpar -j 2 -S "$logins" list
	mv "$H/a/tool" "$H/a/bin/ptr-block-sweep" 2>/dev/null
	grep -qxF "ptr-block-sweep-parallel: $why" "$T/err" || fail "standard error: $(head -c 300 "$T/err" | od -c | head -8)"
	[ "$(grep -c "^ptr-block-sweep-parallel: ${why%% *} " "$T/err")" = 1 ] || fail "the host is named more than once: $(head -c 300 "$T/err")"
	if [ "$logins" = "${logins%,*}" ]; then
		expect_status 3
		grep -qx 'ptr-block-sweep-parallel: no host left to sweep on' "$T/err" || fail "standard error: $(tail -n 1 "$T/err")"
		expect_files list
		for h in $hosts; do [ -s "$H/$h/dig.log" ] && fail "host $h was asked $(wc -l <"$H/$h/dig.log") lookups"; done
	else
		expect_status 0
		expect_recorded 10.1.2 10.1.3 10.1.4
		grep -q 'the installed ptr-block-sweep ran' "$T/err" && fail "the host ran an installed tool"
		[ "$(grep -c . "$T/err")" = 2 ] || fail "standard error: $(head -c 400 "$T/err")"
	fi
	expect_lookups
	expect_hosts_clean
	expect_nothing_left
done <<'EOF2'
one that cannot be reached;gone;:;gone left out: ssh: connect to host 192.0.2.10 port 2222: Network is unreachable
one without the tool;a;mv "$H/a/bin/ptr-block-sweep" "$H/a/tool";a left out: ptr-block-sweep is not on its PATH
one that cannot be reached, and a good one;gone,b;:;gone left out: ssh: connect to host 192.0.2.10 port 2222: Network is unreachable
one without the tool, and a good one;a,b;mv "$H/a/bin/ptr-block-sweep" "$H/a/tool";a left out: ptr-block-sweep is not on its PATH
one that says why with an escape sequence;a;hostileperl a;a left out: \027]0;pwned\007no perl here
one that says why with an escape sequence, and a good one;a,b;hostileperl a;a left out: \027]0;pwned\007no perl here
one whose check fails without a word;a;silentperl a;a left out: exit status 1
one whose check fails without a word, and a good one;a,b;silentperl a;a left out: exit status 1
EOF2

hcase "a remote home that fills up fails the block there, status 3"
list 10.1.2.0/24 10.1.3.0/24
echo 10.1.3.100 >"$H/a/fillat"
runpar -j 1 -S a list
pid=$(cat "$H/a/pid")
rm -f "/proc/$pid/root$home/fill"
expect_status 3
grep -q '^ptr-block-sweep-parallel: 10.1.3.0/24 on a: not stored: ' "$T/err" || fail "standard error: $(head -c 400 "$T/err")"
expect_swept 10.1.2 a
expect_files list 010.001.002.0-24-inaddr.txt "$record" "$rundir"
# once there is room again, --resume sweeps what was left
: >"$H/a/fillat"
runpar -j 1 -S a --resume list
expect_status 0
expect_swept 10.1.3 a
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
expect_hosts_clean

hcase "Ctrl-C while a finished block comes back: it is fetched all the same"
list 10.1.2.0/24 10.1.3.0/24
: >"$H/a/slowrsync"
WAITFOR="$H/a/returning" RELEASE=$H/a/go signalled INT group -j 1 -S a list
[ "$how" = "signal 2" ] || fail "the script ended by $how, not by SIGINT"
expect_swept 10.1.2 a
grep -qx $'10.1.2.0/24\t0\ta' "$record" || fail "host record: $(tr '\t\n' ' |' <"$record")"
expect_hosts_clean
expect_nothing_left
runpar -j 1 -S a --resume list
expect_status 0
expect_swept 10.1.3 a
[ "$(grep -c . "$H/a/dig.log")" = 512 ] || fail "$(grep -c . "$H/a/dig.log") lookups on a, not 512"
expect_hosts_clean

# A member of the current directory's group (mode 2775) renames the run
# directory away while a block comes back from host a, and puts a directory
# of their own in its place with code in GNU parallel's cache under the
# engine's name: the engines that start after (the last fetch from the
# host) never run it, and the run's results are its own.  As root the
# other user is made here; otherwise the case says it is skipped.
seconduser
hcase "a run directory that a group member renames away during a remote run, planting code in its place"
if ! nosecondusers; then
	list 10.1.2.0/24 10.1.3.0/24
	sharedrun
	: >"$H/a/slowrsync"
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" -j 1 -S a list >"$T/out" 2>"$T/err" &
	pid=$!
	awaitfile 120 "$H/a/returning" "$T/err" && renameplant
	: >"$H/a/go"
	wait "$pid"
	rc=$?
	expect_unplanted
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	expect_swept 10.1.2 a
	expect_swept 10.1.3 a
	rm -rf "$rundir" moved
	expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
	expect_hosts_clean
	expect_nothing_left
fi
dropseconduser

hcase "Ctrl-C ends the jobs on both hosts at once and the run by SIGINT"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
# each host waits in the first block it gets
printf '10.1.2.5\n10.1.3.5\n' | tee "$H/b/waitat" >"$H/a/waitat"
WAITFOR="$H/a/waiting $H/b/waiting" signalled INT group -j 1 -S a,b list
[ "$how" = "signal 2" ] || fail "the script ended by $how, not by SIGINT"
expect_hosts_clean
expect_nothing_left
expect_files list "$record" "$rundir"

hcase "SIGTERM to the script alone ends the remote jobs as well"
list 10.1.2.0/24 10.1.3.0/24
printf '10.1.2.5\n10.1.3.5\n' | tee "$H/b/waitat" >"$H/a/waitat"
WAITFOR="$H/a/waiting $H/b/waiting" signalled TERM script -j 1 -S a,b list
[ "$how" = "signal 15" ] || fail "the script ended by $how, not by SIGTERM"
expect_hosts_clean
expect_nothing_left

# The hosts that die or vanish mid-run: c, which no other case uses.
hostup c 192.0.2.14 192.0.2.13
hosts="a b c"
list6=$(for i in $(seq 2 7); do echo "10.1.$i.0/24"; done)
blocks6=$(seq -f '10.1.%g' 2 7)

hcase "a host that dies mid-run gets no more blocks; the others sweep them"
echo "$list6" >list
# c dies within its first block, which both hosts get at once, however
# fast either sweeps
echo 100 >"$H/c/dieat"
runpar -j 1 -S a,c list
expect_status 0
# what c kept of its blocks stays there, and is said so
grep -qx 'ptr-block-sweep-parallel: c cannot be reached: ptr-block-sweep-parallel\.[0-9a-f]* is left there' "$T/err" &&
	grep -qx 'ptr-block-sweep-parallel: 6 blocks, 6 swept, 0 stopped, 0 failed, 0 left, 1536 names found, [0-9.]* s' "$T/err" &&
	[ "$(wc -l <"$T/err")" = 2 ] || fail "standard error: $(head -c 500 "$T/err")"
for b in $blocks6; do expect_swept "$b" a c; done
# shellcheck disable=SC2086 # one block per word
expect_recorded $blocks6
[ "$(wc -l <"$H/c/dig.log")" = 100 ] || fail "host c did $(wc -l <"$H/c/dig.log") lookups, not 100"
for _ in $(seq 300); do kill -0 "$(cat "$H/c/pid")" 2>/dev/null || break; sleep 0.1; done
hostup c 192.0.2.14 192.0.2.13

hcase "a host that vanishes is given up within a bounded time; the others sweep its blocks"
echo "$list6" >list
# within c's first block, as above
echo 100 >"$H/c/stallat"
(
	for _ in $(seq 300); do [ -e "$H/c/waiting" ] && break; sleep 0.1; done
	ip link set pbsc down
) &
watcher=$!
start=$SECONDS
runpar -j 1 -S a,c list
wait "$watcher"
expect_status 0
# without the script's keepalive, ssh would wait out TCP's retries, a
# quarter of an hour; five minutes is room for a loaded machine
[ $((SECONDS - start)) -lt 300 ] || fail "$((SECONDS - start)) s with a vanished host"
for b in $blocks6; do expect_swept "$b" a c; done
grep -q '^ptr-block-sweep-parallel: c cannot be reached' "$T/err" || fail "standard error: $(head -c 400 "$T/err")"
ip link set pbsc up
# c keeps the run's directory, as the run said, and nothing else
pid=$(cat "$H/c/pid")
left=$(cd "/proc/$pid/root$home" && ls -A)
[[ $left == ptr-block-sweep-parallel.+([0-9a-f]) ]] || fail "left on c: $left"
rm -rf "/proc/$pid/root$home"/ptr-block-sweep-parallel.*
expect_hosts_clean

finish
