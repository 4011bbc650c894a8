# An interrupt ends the whole run at once, and every line printed before it
# has reached standard output.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/lib.sh"

newcase "Ctrl-C during a lookup ends the run by SIGINT"
list 10.1.2.0/24 10.1.3.0/24
DIGWAIT=10.1.2.5 ingroup list
[ "$how" = "signal 2" ] || fail "the tool ended by $how, not by SIGINT"
expect_out "Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\n"
expect_quiet
# the stand-in saw the interrupt and exited 0, as dig does; nothing ran after it
printf '+short -x 10.1.2.%d\n' 0 1 2 3 4 5 >"$T/want"
echo interrupted >>"$T/want"
cmp -s "$T/want" "$T/dig.log" || fail "lookups: $(tr "\n" " " <"$T/dig.log" | head -c 300)"
printf 'name-for-10.1.2.%d.\n' 0 1 2 3 4 >"$T/want"
cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"
expect_files list 010.001.002.0-24-inaddr.txt

ulimit -c 0
while read -r sig num; do
	newcase "a shell ended by SIG$sig ends the tool by SIG$sig"
	list 10.1.2.0/24
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
printf '%s\n' "\$*" >>"\$T/dig.log"
[ "\$3" = 10.1.2.2 ] && kill -$sig \$PPID
exit 0
DIG
	ingroup list
	[ "$how" = "signal $num" ] || fail "the tool ended by $how, not by SIG$sig"
	expect_lookups 10.1.2.0 10.1.2.1 10.1.2.2
done <<'TABLE'
QUIT 3
INT 2
TABLE

# A signal sent to the tool's PID alone, by kill or a supervisor, ends the
# lookup in progress with the run: nothing is left to write into the
# result file after the tool has ended.
while read -r sig num; do
	newcase "SIG$sig sent to the tool alone ends the lookup with the run"
	list 10.1.2.0/24 10.1.3.0/24
	DIGHOLD=10.1.2.5 KILLSIG=$sig KILLTOOL=1 ingroup list
	[ "$how" = "signal $num" ] || fail "the tool ended by $how, not by SIG$sig"
	expect_gone
	expect_out "$(ready 10.1.2 1)"
	expect_quiet
	expect_lookups $(hosts 6 10.1.2)
	printf 'name-for-10.1.2.%d.\n' 0 1 2 3 4 >"$T/want"
	cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"
done <<'TABLE'
INT 2
QUIT 3
TERM 15
HUP 1
TABLE

newcase "SIGTERM to the tool while its lookup is stopped ends both"
list 10.1.2.0/24
DIGHOLD=10.1.2.5 PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err" &
tool=$!
for _ in $(seq 200); do [ -e "$T/waiting" ] && break; sleep 0.05; done
read -r _ shell <"$T/lookup.pids"
# the lookup's shell leads the lookup's own process group
kill -STOP -- "-$shell" 2>/dev/null || kill -STOP "$shell"
kill -TERM "$tool"
for _ in $(seq 40); do running "$tool" || break; sleep 0.05; done
if running "$tool"; then
	fail "the tool is still waiting for its stopped lookup"
	kill -KILL "$tool"
fi
wait "$tool"
rc=$?
expect_status 143
expect_gone
expect_lookups $(hosts 6 10.1.2)

newcase "a signal ignored when the tool started stays ignored"
list 10.1.2.0/24
DIGHOLD=10.1.2.5 IGNORED=HUP KILLSIG=HUP ingroup list
[ "$how" = "exit 0" ] || fail "the tool ended by $how"
expect_out "$(ready 10.1.2 1)"
expect_lookups $(hosts 256 10.1.2)
[ "$(sed -n 6p 010.001.002.0-24-inaddr.txt)" = name-for-10.1.2.5. ] || fail "result file: $(head -8 010.001.002.0-24-inaddr.txt)"

# stopgo TARGET ARG...: runs the tool in a process group of its own, and
# when $T/waiting appears sends SIGTSTP (Ctrl-Z) to the group (TARGET
# group) or to the tool alone (TARGET tool), then checks that tool and
# lookup are stopped and stay so, releases the lookup's hold, and sends
# SIGCONT (fg) the same way.  Sets how to what it saw, one word a line.
stopgo() {
	how=$(PATH="$T/bin:$PATH" perl -MPOSIX=:sys_wait_h -e '
		my $target = shift;'"$startgroup"'
		my $to = $target eq "tool" ? $pid : -$pid;
		for (1 .. 600) {
			last if -e "$ENV{T}/waiting";
			select undef, undef, undef, 0.05;
		}
		select undef, undef, undef, 0.3;
		kill "TSTP", $to;
		waitpid $pid, WUNTRACED;
		print WIFSTOPPED(${^CHILD_ERROR_NATIVE}) ? "toolstopped\n" : "toolnotstopped\n";
		open my $f, "<", "$ENV{T}/lookup.pids" or die;
		my @lookup = split " ", <$f>;
		my $stopped = 0;
		for (1 .. 40) {
			$stopped = grep { my $s; open($s, "<", "/proc/$_/stat") && <$s> =~ /\) T / } @lookup;
			last if $stopped == @lookup;
			select undef, undef, undef, 0.05;
		}
		print $stopped == @lookup ? "lookupstopped\n" : "lookupnotstopped\n";
		# a stopped lookup does not see its release
		open my $go, ">", "$ENV{T}/go" or die;
		close $go;
		select undef, undef, undef, 0.5;
		my $asked = () = do { open my $l, "<", "$ENV{T}/dig.log"; <$l> };
		print $asked == 6 ? "held\n" : "ran-on\n";
		kill "CONT", $to;
		waitpid $pid, 0;
		print $? & 127 ? "signal " . ($? & 127) : "exit " . ($? >> 8);
	' "$@" "$PBS" list)
}

for target in group tool; do
	newcase "SIGTSTP and SIGCONT to the $target stop and resume the lookup, nothing lost"
	list 10.1.2.0/24
	DIGHOLD=10.1.2.5 stopgo $target
	[ "$how" = "$(printf 'toolstopped\nlookupstopped\nheld\nexit 0')" ] || fail "saw: $(tr '\n' ' ' <<<"$how")"
	expect_out "$(ready 10.1.2 1)"
	expect_quiet
	expect_lookups $(hosts 256 10.1.2)
	printf 'name-for-10.1.2.%d.\n' $(seq 0 255) >"$T/want"
	cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "result file differs: $(diff "$T/want" 010.001.002.0-24-inaddr.txt | head -4)"
done

newcase "each line is out before the next lookup starts"
list 10.1.2.0/24 "" 10.1.3.0/24
DIGFAIL=10.1.2.7=1 DIGSNAP="10.1.2.0 10.1.3.0" runtool list
expect_status 2
printf 'Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\n' >"$T/want"
cmp -s "$T/want" "$T/snap.10.1.2.0" || fail "at the first lookup standard output held: $(cat "$T/snap.10.1.2.0")"
printf 'Lookups for 10.1.2.0/24 stopped at 10.1.2.7: exit status 1.\nLast line reached.  1 prefix lines found \nReady to perform 256 inverse address lookups for 10.1.3.0/24  linecount=2\n' >>"$T/want"
cmp -s "$T/want" "$T/snap.10.1.3.0" || fail "at the second block's first lookup standard output held: $(cat "$T/snap.10.1.3.0")"

finish
