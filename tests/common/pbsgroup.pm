# The tests' process-group harness, for ingroupof (lib.sh), the stops of
# interrupt.sh and whatever else runs a program as a shell with job
# control does: perl -I tests/common -Mpbsgroup.  Every wait is in steps
# of 50 ms, with a deadline.
package pbsgroup;
use strict;
use warnings;
use POSIX ();
use Exporter 'import';
our @EXPORT = qw(startgroup signalgroup ended pause);

# pause SECONDS
sub pause { select undef, undef, undef, $_[0]; }

# ended STATUS: "signal N" or "exit N", as waitpid left STATUS
sub ended { $_[0] & 127 ? "signal " . ($_[0] & 127) : "exit " . ($_[0] >> 8) }

# startgroup PROGRAM ARG...: PROGRAM in a process group of its own, with
# its output in $T/out and $T/err, the signals that IGNORED names ignored
# and those that BLOCKED names blocked; returns its PID
sub startgroup {
	my $pid = fork // die "fork: $!";
	return $pid if $pid;
	setpgrp(0, 0);
	$SIG{$_} = "IGNORE" for split " ", $ENV{IGNORED} // "";
	my @blocked = map { POSIX->can("SIG$_")->() } split " ", $ENV{BLOCKED} // "";
	POSIX::sigprocmask(POSIX::SIG_BLOCK(), POSIX::SigSet->new(@blocked)) or die "sigprocmask: $!";
	open STDOUT, ">", "$ENV{T}/out" or die;
	open STDERR, ">", "$ENV{T}/err" or die;
	exec @_ or exit 126;
}

# signalgroup PID: when every file that WAITFOR names appears ($T/waiting
# when none; READY seconds at most, two minutes when unset), sends
# KILLSIG (SIGINT when unset) to PID's group, as a terminal does on
# Ctrl-C, or with KILLTOOL=1 to PID alone, then makes the file RELEASE
# names, if any.  Returns how PID ended; one still there WITHIN seconds
# after (two minutes when unset) is ended with its group by SIGKILL, and
# what it returns then says so, with what was still running in the
# case's directories (but the test's own shell, TESTPID).
sub signalgroup {
	my $pid = shift;
	my @waitfor = split " ", ($ENV{WAITFOR} || "$ENV{T}/waiting");
	my $ready = sub { !grep { !-e } @waitfor };
	my $sig = $ENV{KILLSIG} || "INT";
	my $done = 0;
	for (1 .. ($ENV{READY} || 120) * 20) {
		$done = waitpid($pid, 1) > 0;
		last if $done || $ready->();
		pause 0.05;
	}
	my $sent = !$done && $ready->();
	if ($sent) {
		# let the lookup settle into its wait first
		pause 0.3;
		kill $sig, $ENV{KILLTOOL} ? $pid : -$pid;
		if ($ENV{RELEASE}) { open my $go, ">", $ENV{RELEASE} or die; }
	}
	for (1 .. ($ENV{WITHIN} || 120) * 20) {
		last if $done;
		pause 0.05;
		$done = waitpid($pid, 1) > 0;
	}
	return ended($?) if $done;
	my $left = "";
	for my $p (glob "/proc/[0-9]*") {
		my $n = substr $p, 6;
		next if grep { $n == $_ } $$, getppid, $ENV{TESTPID} // 0;
		my $cwd = readlink "$p/cwd" // next;
		next unless $cwd eq $ENV{T} || index($cwd, "$ENV{T}/") == 0;
		open my $fh, "<", "$p/cmdline" or next;
		my $cmd = do { local $/; <$fh> } // "";
		$cmd =~ tr/\0\n/  /;
		$left .= " $n:" . substr $cmd, 0, 80;
	}
	kill "KILL", -$pid;
	waitpid $pid, 0;
	return ($sent ? "no end " . ($ENV{WITHIN} || 120) . " s after SIG$sig" : "no signal sent (no @waitfor) and no end") .
		", still running:$left";
}

1;
