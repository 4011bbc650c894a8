# A DNS server that breaks RFC 8020, for the IPv6 walker's test and for
# bench/ip6: PTR records for the names of its table (OWNER NAME a line),
# NXDOMAIN for every other name, empty non-terminals too.  UDP on
# 127.0.0.1, on PORT or on a free port; the port it took in DIR/port, each
# question asked in DIR/asked.
# Usage: perl nxserver.pl TABLE DIR [PORT]
use strict;
use warnings;
use IO::Socket::INET;
my ($table, $dir, $port) = @ARGV;
my %ptr;
open my $t, "<", $table or die "$table: $!";
while (<$t>) { my ($owner, $name) = split; push @{ $ptr{lc $owner} }, $name; }
my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $port // 0, Proto => "udp") or die "socket: $!";
open my $asked, ">>", "$dir/asked" or die;
$asked->autoflush(1);
open my $p, ">", "$dir/port.new" or die;
print $p $s->sockport, "\n";
close $p;
rename "$dir/port.new", "$dir/port" or die;
sub wire { join "", map { chr(length) . $_ } split(/\./, $_[0]), "" }
for (;;) {
	my $from = $s->recv(my $q, 4096) // next;
	next if length $q < 12;
	my ($id, $flags) = unpack "nn", $q;
	my ($pos, @labels) = (12);
	while ($pos < length $q) {
		my $n = ord substr $q, $pos, 1;
		$pos++;
		last if $n == 0;
		push @labels, substr $q, $pos, $n;
		$pos += $n;
	}
	my $question = substr $q, 12, $pos + 4 - 12;
	my $name = lc join(".", @labels) . ".";
	print $asked "$name\n";
	my @names = @{ $ptr{$name} // [] };
	my $answers = join "", map { my $rd = wire($_); pack("nnnNn", 0xc00c, 12, 1, 300, length $rd) . $rd } @names;
	my $rcode = @names ? 0 : 3;
	$s->send(pack("nnnnnn", $id, 0x8400 | ($flags & 0x0100) | $rcode, 1, scalar @names, 0, 0) . $question . $answers);
}
