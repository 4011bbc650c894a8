#!/usr/bin/perl
# dropproxy.pl SERVERPORT RULES PORTFILE LOG: a UDP relay on 127.0.0.1 in
# front of the DNS server on SERVERPORT that loses queries by rule.  Each
# line of RULES is "NAME COUNT": the first COUNT queries for NAME (the
# query's name as dig prints it, "7.2.0.192.in-addr.arpa.") are dropped,
# every one when COUNT is "all"; the line "every N" drops each Nth query
# the relay gets, whatever its name (100: a loss of 1 %); the line "random
# P SEED" drops each query with probability P (0.01: a loss of 1 %), drawn
# from perl's generator seeded with SEED, so that the same queries in the
# same order lose the same ones.  It writes the port it listens on to
# PORTFILE once it listens, and a line for each query dropped to LOG.
# Each query goes on to the server under an ID of the relay's own, given
# back in the answer: the relay's one socket to the server carries the
# queries of many clients at once, and two of them may pick the same ID.
use strict;
use warnings;
use IO::Socket::INET;
use IO::Select;

my ($serverport, $rules, $portfile, $log) = @ARGV;
my %drop;
my ($every, $queries, $chance) = (0, 0, 0);
open(my $r, '<', $rules) or die "$rules: $!";
while (<$r>) {
	my ($name, $count) = split;
	# a query's name ends with a dot, so no name is "every"
	if ($name eq 'every') {
		$every = $count;
		next;
	}
	if ($name eq 'random') {
		$chance = $count;
		srand((split)[2] // 1);
		next;
	}
	$drop{lc $name} = $count;
}
close $r;

my $front = IO::Socket::INET->new(Proto => 'udp', LocalAddr => '127.0.0.1', LocalPort => 0) or die "listen: $!";
my $back = IO::Socket::INET->new(Proto => 'udp', LocalAddr => '127.0.0.1', LocalPort => 0) or die "back: $!";
my $server = pack_sockaddr_in($serverport, inet_aton('127.0.0.1'));
open(my $p, '>', "$portfile.new") or die;
print $p $front->sockport, "\n";
close $p;
rename("$portfile.new", $portfile) or die;
open(my $l, '>>', $log) or die;
$l->autoflush(1);

# the query's name: its labels from byte 12 on, no compression in a query
sub qname {
	my ($msg) = @_;
	my ($at, @labels) = (12);
	while ($at < length $msg) {
		my $len = ord substr($msg, $at, 1);
		last if $len == 0 || $len > 63;
		push @labels, substr($msg, $at + 1, $len);
		$at += $len + 1;
	}
	return lc(join('.', @labels) . '.');
}

my %client; # the relay's ID of a query: who asked it, and the ID they gave
my $nextid = 0;
my $select = IO::Select->new($front, $back);
while (1) {
	for my $s ($select->can_read) {
		my $msg;
		my $from = $s->recv($msg, 65535) or next;
		next if length $msg < 12;
		my $id = substr($msg, 0, 2);
		if ($s == $front) {
			my $name = qname($msg);
			$queries++;
			if (exists $drop{$name} && ($drop{$name} eq 'all' || $drop{$name} > 0)) {
				$drop{$name}-- unless $drop{$name} eq 'all';
				print $l "dropped $name\n";
				next;
			}
			if ($every > 0 && $queries % $every == 0) {
				print $l "dropped $name\n";
				next;
			}
			# one draw for each query the rules above let through: a seed gives one sequence
			if ($chance > 0 && rand() < $chance) {
				print $l "dropped $name\n";
				next;
			}
			$nextid = ($nextid + 1) % 65536;
			$client{$nextid} = [$from, $id];
			substr($msg, 0, 2) = pack('n', $nextid);
			$back->send($msg, 0, $server);
		} elsif (exists $client{unpack('n', $id)}) {
			my ($to, $theirs) = @{delete $client{unpack('n', $id)}};
			substr($msg, 0, 2) = $theirs;
			$front->send($msg, 0, $to);
		}
	}
}
