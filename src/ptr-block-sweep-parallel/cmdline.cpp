/*
 * The command line: the options as today's usage gives them, each -S
 * argument's logins as N/LOGIN, and every usage error said in one line
 * before the usage, status 1 (the status file written, once it is known).
 */
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "common.h"
#include "parallel.h"

// Turns argv into the program's global settings, or ends the program with a message. commandline()
// reads options up to the first word that is none, checks what can be judged on the spot, and
// keeps the text of -j and the -S arguments until the loop is over. Only then is jobs set and each
// -S argument handed to addlogins(), which fills logins and remotes. That order matters, since a
// login without a job count takes the final value of jobs.
static const char usagetext[] =
	"Usage: ptr-block-sweep-parallel [-j JOBS] [-S SSHLOGIN[,SSHLOGIN...]] [-r | --records]\n"
	"                                [--batch] [--resume] [--progress | --no-progress]\n"
	"                                [--status-file FILE] [-s | --server ADDRESS[#PORT]] LIST\n"
	"  -j JOBS         blocks swept at once on each host, 1 to 999 (default 4)\n"
	"  -S SSHLOGIN     GNU parallel's ssh logins: host, user@host, N/host (N jobs there),\n"
	"                  \"ssh OPTION... user@host\", : for this machine\n"
	"  -r, --records   every answer as a record that names its address\n"
	"  --batch         each block's lookups asked of one dig first (the same results)\n"
	"  --resume        go on with the unfinished run of LIST in this directory\n"
	"  --progress      a progress line on standard error (the default on a terminal)\n"
	"  --no-progress   none\n"
	"  --status-file FILE  the run's state for programs, KEY=VALUE lines\n"
	"  -s, --server ADDRESS[#PORT]  every lookup asked of that DNS server (port 53)\n"
	"  --help          print this text\n"
	"  --version       print the version\n";

// Does not return, as finish() ends the program. Callers rely on that: the code after a failed
// check takes the check as passed.
[[noreturn]] static void usage(const std::string &why)
{
	note(why);
	writeall(STDERR_FILENO, usagetext, strlen(usagetext));
	finish(1);
}

/* one -S argument: its logins, each as N/LOGIN */
static void addlogins(const std::string &given)
{
	if (given.empty())
		usage("an empty ssh login");
	std::vector<std::string> each;
	// A comma at the end or two in a row gives an empty entry here, which the next loop refuses. A
	// comma inside an ssh command splits it too.
	for (size_t at = 0;;) {
		const size_t comma = given.find(',', at);
		each.push_back(given.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
		if (comma == std::string::npos)
			break;
		at = comma + 1;
	}
	for (std::string l : each) {
		if (l.empty())
			usage("an empty ssh login in '" + given + "'");
		size_t digits = 0;
		while (digits < l.size() && digit(l[digits]))
			digits++;
		// A count is digits directly followed by '/': 8/host passes, while 0/host, 08/host,
		// 1000/host and 8/ are refused.
		if (digits > 0 && digits < l.size() && l[digits] == '/') {
			if (l[0] == '0' || digits > 3 || digits + 1 == l.size())
				usage("ssh login '" + l + "': the jobs before / are 1 to 999");
		} else if (l.find(' ') == std::string::npos && l.find('/') != std::string::npos) {
			// With a space in it the login is an ssh command, whose path or options may hold a
			// '/', so only a login without one is refused here.
			usage("ssh login '" + l + "': only a number of jobs may stand before /");
		} else {
			// With jobs at 4, host becomes 4/host.
			l.insert(0, std::to_string(jobs) + "/");
		}
		// The first '/' is now the one after the count, and something follows it in either case,
		// so host is not empty and host[0] and host.back() exist.
		const std::string host = l.substr(l.find('/') + 1);
		if (host[0] == '@')
			usage("ssh login '" + l + "': host groups are not supported");
		if (host.back() == ' ')
			usage("ssh login '" + l + "': no host after the ssh command");
		/* a password would be stored in the run's records; keys or an agent do the same */
		const size_t last = l.find_last_of(" /");
		const std::string word = l.substr(last + 1);
		const size_t atsign = word.find('@');
		if (atsign != std::string::npos && word.substr(0, atsign).find(':') != std::string::npos)
			usage("ssh login '" + l + "': no passwords, use a key or an agent");
		// logins keeps the count, remotes the bare host; the local machine, ':', goes into logins
		// alone.
		logins.push_back(l);
		if (host != ":")
			remotes.push_back(host);
	}
}

void commandline(int argc, char *argv[])
{
	std::vector<std::string> given;
	std::string jobstext = std::to_string(defaultjobs);
	int i = 1;
	// Set before the options are read, so that --progress or --no-progress overrides it; the last
	// one given wins.
	progress = isatty(STDERR_FILENO) == 1;
	for (; i < argc; i++) {
		const std::string a = argv[i];
		if (a == "--help") {
			putout(usagetext);
			exit(0);
		} else if (a == "--version") {
			putout(std::string(progname) + " " + PBSP_VERSION + "\n");
			exit(0);
		} else if (a == "--resume") {
			resume = true;
		} else if (a == "-r" || a == "--records") {
			records = true;
		} else if (a == "--batch") {
			batch = true;
		} else if (a == "--progress") {
			progress = true;
		} else if (a == "--no-progress") {
			progress = false;
		} else if (a == "--status-file" || a.compare(0, 14, "--status-file=") == 0) {
			if (a.size() == 13 && i + 1 >= argc)
				usage("--status-file needs a file");
			// The bare option is 13 characters and takes the next argument; with '=' it is 14, and
			// the file is what follows.
			statusfile = a.size() == 13 ? argv[++i] : a.substr(14);
			if (statusfile.empty())
				usage("--status-file needs a file");
			openstatusdir();
		} else if (a == "-s" || a == "--server" || a.compare(0, 9, "--server=") == 0 ||
		           (a.compare(0, 2, "-s") == 0 && a.size() > 2)) {
			std::string named;
			if (a == "-s" || a == "--server") {
				if (i + 1 >= argc)
					usage(a + " needs a server's address");
				named = argv[++i];
			} else {
				// The second character tells the forms apart: 's' for -sADDRESS, '-' for
				// --server=ADDRESS, whose first 9 characters are dropped.
				named = a.substr(a[1] == 's' ? 2 : 9);
			}
			std::string why;
			if (!serveraddress(named, server, serverport, why)) {
				std::string says = "--server must be ";
				says += why;
				says += ": '" + named + "'";
				usage(says);
			}
		} else if (a == "-j") {
			if (i + 1 >= argc)
				usage("-j needs a number of jobs");
			jobstext = argv[++i];
		} else if (a.compare(0, 2, "-j") == 0) {
			jobstext = a.substr(2);
		} else if (a == "-S") {
			if (i + 1 >= argc)
				usage("-S needs an ssh login");
			given.emplace_back(argv[++i]);
		} else if (a.compare(0, 2, "-S") == 0) {
			given.push_back(a.substr(2));
		} else if (a == "--") {
			// Steps past the "--", so that a list whose name begins with '-' can be given after
			// it.
			i++;
			break;
		} else if (a.size() >= 2 && a[0] == '-') {
			usage("unknown option: " + a);
		} else {
			// The first word that is no option ends the loop, a lone "-" among them. An option
			// after the list is therefore counted as a second list below.
			break;
		}
	}
	if (argc - i == 0)
		usage("no list given");
	if (argc - i > 1)
		usage("one list only, not " + std::to_string(argc - i));
	// At most three digits and no leading zero leave just 1 to 999, so atoi() can neither fail nor
	// overflow.
	const bool jobsok = !jobstext.empty() && jobstext.size() <= 3 && jobstext[0] != '0' &&
	                    jobstext.find_first_not_of("0123456789") == std::string::npos;
	if (!jobsok)
		usage("-j takes 1 to 999 jobs, not '" + jobstext + "'");
	jobs = atoi(jobstext.c_str());
	list = argv[i];
	for (const std::string &g : given)
		addlogins(g);
}

