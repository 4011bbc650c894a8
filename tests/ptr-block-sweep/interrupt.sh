# An interrupt ends the whole run at once, and every line printed before it
# has reached standard output.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/../common/lib.sh"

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
# result file after the tool has ended.  Nor does a parent that started
# the tool with the signals blocked keep it from ending.
while read -r sig num blocked; do
	newcase "SIG$sig sent to the tool alone ends the lookup with the run${blocked:+, $blocked blocked at start}"
	list 10.1.2.0/24 10.1.3.0/24
	DIGHOLD=10.1.2.5 KILLSIG=$sig KILLTOOL=1 BLOCKED=$blocked ingroup list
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
TERM 15 TERM INT HUP
INT 2 TERM INT HUP
HUP 1 TERM INT HUP
QUIT 3 QUIT TSTP CHLD
TABLE

newcase "SIGTERM to the tool while its lookup is stopped ends both"
list 10.1.2.0/24
DIGHOLD=10.1.2.5 PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err" &
tool=$!
for _ in $(seq 2400); do [ -e "$T/waiting" ] && break; sleep 0.05; done
read -r _ shell <"$T/lookup.pids"
# the lookup's shell leads the lookup's own process group
kill -STOP -- "-$shell" 2>/dev/null || kill -STOP "$shell"
kill -TERM "$tool"
for _ in $(seq 600); do running "$tool" || break; sleep 0.05; done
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
DIGHOLD=10.1.2.5 IGNORED=HUP KILLSIG=HUP RELEASE=$T/go ingroup list
[ "$how" = "exit 0" ] || fail "the tool ended by $how"
expect_out "$(ready 10.1.2 1)"
expect_lookups $(hosts 256 10.1.2)
[ "$(sed -n 6p 010.001.002.0-24-inaddr.txt)" = name-for-10.1.2.5. ] || fail "result file: $(head -8 010.001.002.0-24-inaddr.txt)"

# stopgo TARGET ROUNDS: runs the tool in a process group of its own, and
# when $T/waiting appears sends SIGTSTP (Ctrl-Z) to the group (TARGET
# group) or to the tool alone (TARGET tool), then checks that tool and
# lookup are stopped and stay so.  It does this ROUNDS times, with a
# SIGCONT (fg) in between; in the last round it releases the lookup's
# hold, sees that it stays held, and sends SIGCONT the same way.  Sets how
# to what it saw, one word a line.
stopgo() {
	how=$(PATH="$T/bin:$PATH" perl -I"$common" -Mpbsgroup -MPOSIX=:sys_wait_h -e '
		my ($target, $rounds) = splice @ARGV, 0, 2;
		my $pid = startgroup(@ARGV);
		my $to = $target eq "tool" ? $pid : -$pid;
		for (1 .. 2400) {
			last if -e "$ENV{T}/waiting";
			select undef, undef, undef, 0.05;
		}
		open my $f, "<", "$ENV{T}/lookup.pids" or die;
		my @lookup = split " ", <$f>;
		# a process is held when it is stopped, or when it waits in the
		# kernel (state D) for a child it has just forked that is stopped:
		# dash starts commands with vfork, and a stop that lands before the
		# exec leaves it there until the child is continued
		my $stat = sub { my $s; open($s, "<", "/proc/$_[0]/stat") or return ""; (<$s> // "") =~ /\) (\S) (\d+)/ ? "$1 $2" : "" };
		my $held = sub {
			my $p = shift;
			my $st = $stat->($p);
			return 1 if $st =~ /^T /;
			return 0 unless $st =~ /^D /;
			for (glob "/proc/[0-9]*") {
				return 1 if $stat->(substr $_, 6) eq "T $p";
			}
			return 0;
		};
		my $stopped = sub { scalar grep { $held->($_) } @_ };
		for my $round (1 .. $rounds) {
			select undef, undef, undef, 0.3;
			kill "TSTP", $to;
			waitpid $pid, WUNTRACED;
			print WIFSTOPPED(${^CHILD_ERROR_NATIVE}) ? "toolstopped\n" : "toolnotstopped\n";
			my $n = 0;
			for (1 .. 600) {
				$n = $stopped->(@lookup);
				last if $n == @lookup;
				select undef, undef, undef, 0.05;
			}
			print $n == @lookup ? "lookupstopped\n" : "lookupnotstopped\n";
			last if $round == $rounds;
			kill "CONT", $to;
			for (1 .. 600) {
				last if $stopped->($pid, @lookup) == 0;
				select undef, undef, undef, 0.05;
			}
		}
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

# A second Ctrl-Z stops the lookup as the first did; a parent that blocked
# SIGTSTP does not keep Ctrl-Z from working.
while read -r target rounds blocked; do
	newcase "SIGTSTP and SIGCONT to the $target, $rounds time(s), stop and resume the lookup, nothing lost${blocked:+, $blocked blocked at start}"
	list 10.1.2.0/24
	DIGHOLD=10.1.2.5 BLOCKED=$blocked stopgo "$target" "$rounds"
	want=$(for ((i = 0; i < rounds; i++)); do printf 'toolstopped\nlookupstopped\n'; done; printf 'held\nexit 0')
	[ "$how" = "$want" ] || fail "saw: $(tr '\n' ' ' <<<"$how")"
	expect_out "$(ready 10.1.2 1)"
	expect_quiet
	expect_lookups $(hosts 256 10.1.2)
	printf 'name-for-10.1.2.%d.\n' $(seq 0 255) >"$T/want"
	cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "result file differs: $(diff "$T/want" 010.001.002.0-24-inaddr.txt | head -4)"
done <<'TABLE'
group 1
tool 1
group 2
tool 2
tool 1 TSTP
TABLE

# slowlist FIRST REST: a list that comes slowly, as from a pipe: the line
# FIRST, then, once $T/resumed appears (3 s at most), the text REST
slowlist() {
	printf '%s\n' "$1"
	for _ in $(seq 2400); do [ -e "$T/resumed" ] && break; sleep 0.05; done
	printf '%b' "$2"
}

# Between two lookups the tool waits for the next line of the list; a
# signal then ends the run at once, before any lookup of a later line.
while read -r blocked; do
	newcase "SIGTERM while the list pauses runs no further lookup${blocked:+, $blocked blocked at start}"
	DIGFAIL=10.1.2.1=1 DIGSNAP=10.1.2.1 WAITFOR=$T/snap.10.1.2.1 KILLSIG=TERM KILLTOOL=1 BLOCKED=$blocked \
		ingroup /dev/stdin < <(slowlist 10.1.2.0/24 '10.1.3.0/24\n')
	lister=$!
	# the tool is gone before the list goes on: the list's writer is let go
	: >"$T/resumed"
	wait "$lister"
	[ "$how" = "signal 15" ] || fail "the tool ended by $how, not by SIGTERM"
	expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.1: exit status 1.\n"
	expect_quiet
	expect_lookups 10.1.2.0 10.1.2.1
done <<'TABLE'

TERM INT HUP
TABLE

newcase "Ctrl-Z and fg while the list pauses lose no line"
how=$(DIGFAIL="10.1.2.1=1 10.1.3.1=1" DIGSNAP=10.1.2.1 PATH="$T/bin:$PATH" perl -I"$common" -Mpbsgroup -MPOSIX=:sys_wait_h -e '
	my $pid = startgroup(@ARGV);
	for (1 .. 2400) {
		last if -e "$ENV{T}/snap.10.1.2.1";
		select undef, undef, undef, 0.05;
	}
	# the tool is waiting for the next line by then
	select undef, undef, undef, 0.3;
	kill "TSTP", -$pid;
	waitpid $pid, WUNTRACED;
	print WIFSTOPPED(${^CHILD_ERROR_NATIVE}) ? "toolstopped\n" : "toolnotstopped\n";
	select undef, undef, undef, 0.2;
	kill "CONT", -$pid;
	open my $r, ">", "$ENV{T}/resumed" or die;
	close $r;
	waitpid $pid, 0;
	print $? & 127 ? "signal " . ($? & 127) : "exit " . ($? >> 8);
' "$PBS" /dev/stdin < <(slowlist 10.1.2.0/24 '10.1.3.0/24\n\n'))
[ "$how" = "$(printf 'toolstopped\nexit 2')" ] || fail "saw: $(tr '\n' ' ' <<<"$how")"
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.1: exit status 1.\n$(ready 10.1.3 2)Lookups for 10.1.3.0/24 stopped at 10.1.3.1: exit status 1.\nLast line reached.  2 prefix lines found \n"
expect_quiet
expect_lookups 10.1.2.0 10.1.2.1 10.1.3.0 10.1.3.1

newcase "each line is out before the next lookup starts"
list 10.1.2.0/24 "" 10.1.3.0/24
DIGFAIL=10.1.2.7=1 DIGSNAP="10.1.2.0 10.1.3.0" runtool list
expect_status 2
printf 'Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\n' >"$T/want"
cmp -s "$T/want" "$T/snap.10.1.2.0" || fail "at the first lookup standard output held: $(cat "$T/snap.10.1.2.0")"
printf 'Lookups for 10.1.2.0/24 stopped at 10.1.2.7: exit status 1.\nLast line reached.  1 prefix lines found \nReady to perform 256 inverse address lookups for 10.1.3.0/24  linecount=2\n' >>"$T/want"
cmp -s "$T/want" "$T/snap.10.1.3.0" || fail "at the second block's first lookup standard output held: $(cat "$T/snap.10.1.3.0")"

casename="the whole test"
expect_alone
finish
