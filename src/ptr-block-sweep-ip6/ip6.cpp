/*
 * ptr-block-sweep-ip6: the reverse DNS of IPv6 prefixes, walked.  An IPv6
 * prefix holds far too many addresses to ask one by one; the walk asks the
 * nodes of the nibble tree under ip6.arpa and goes down only where
 * something is (ip6walk.cpp).  For each prefix of the list, in its order,
 *     Ready to walk PREFIX  linecount=N
 * on standard output, then its result file (ip6file.cpp), one line a PTR
 * record,
 *     ADDRESS<TAB>NAME
 * and one line a failed node.  Exit status 0 when all went well, 1 for a
 * bad line of the list (before any query), 2 when a lookup failed or a
 * server broke RFC 8020 (and for trouble, with one line on standard
 * error), 3 when a result file could not be written.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "ip6.h"
#include "runcommand.h"

const char *progname = "ptr-block-sweep-ip6";
int dirfd6 = -1;

static const char usagetext[] =
	"Usage: ptr-block-sweep-ip6 LIST\n"
	"  Walks the reverse DNS of the IPv6 prefixes of LIST (- for standard\n"
	"  input), one a line, such as 2001:db8:10::/48, lengths /4 to /124 in\n"
	"  steps of 4, asking dig; each prefix's PTR records go to its result file\n"
	"  in the current directory (2001.0db8.0010--48-ip6arpa.txt).  Exit status\n"
	"  0 all well, 1 a bad line in LIST, 2 a lookup failed, 3 a file not written.\n"
	"  --help     print this text\n"
	"  --version  print the version\n";

int main(int argc, char *argv[])
{
	const std::vector<const char *> args = operands(argc, argv, usagetext);
	std::vector<prefix6> prefixes;
	std::vector<std::string> lines;
	int status = 0;

	if (args.size() != 1)
		usageerror(args.empty() ? "no list" : "one list only", usagetext);
	/* an interrupt ends the lookups in progress with the run, and leaves no file half made */
	passsignals(dropip6temp);
	if (!readip6list(args[0], prefixes))
		return 1;
	dirfd6 = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dirfd6 < 0)
		trouble(std::string("cannot open the current directory: ") + strerror(errno));
	for (const prefix6 &p : prefixes) {
		printf("Ready to walk %s  linecount=%d\n", p.text.c_str(), p.linecount);
		if (fflush(stdout) != 0)
			trouble(std::string("write error: ") + strerror(errno));
		if (!walkprefix(p, lines) && status == 0)
			status = exitlookup;
		if (!writeip6file(ip6filename(p), lines))
			status = exitfile;
	}
	return status;
}
