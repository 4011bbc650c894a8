/*
 * ptr-block-sweep-parallel [-j JOBS] [-S SSHLOGIN,...] [-r] [--batch]
 * [--resume] [--progress | --no-progress] [--status-file FILE] LIST:
 * the program-wide variables and the run from its start to its end
 * (parallel.h says what the program is).
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "parallel.h"

const char *progname = "ptr-block-sweep-parallel";
const char *const rundir = "ptr-block-sweep-parallel.run";
const char *const hostrecord = "ptr-block-sweep-parallel.hosts";
/* a host that stops answering is given up after about half a minute */
const char *const sshcmd = "ssh -o ServerAliveInterval=10 -o ServerAliveCountMax=3 -o ConnectTimeout=10";
int jobs = defaultjobs;
bool records = false;
bool batch = false;
bool resume = false;
bool progress = false;
std::string list;
std::string statusfile;
std::vector<std::string> logins;
std::vector<std::string> remotes;
std::vector<std::string> earlier;
std::set<std::string> known;
std::string here;
int herefd = -1;
int runfd = -1;
std::string runpath;
std::string engine;
std::string enginetmp;
std::string libdir;
std::string recdir;
std::string tool;
std::string runid;
std::string work;
bool resuming = false;
std::vector<runblock> blocks;
volatile int sig = 0;
bool inrun = false;
bool discard = false;
bool ending = false;
bool pastchecks = false;
bool refused = false;
std::string cause;
std::string lastnote;
std::string outerror;
int hostfd = -1;
long long startedus = 0;
runcounts counts = {0, 0, 0, 0, 0, 0, false};

size_t donecount()
{
	return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), [](const runblock &b) { return b.donestatus >= 0; }));
}

/* name found on PATH as the shell's command -v finds it, absolute; empty when it is not there */
static std::string onpath(const std::string &name)
{
	const char *path = getenv("PATH");
	std::string rest = path != nullptr ? path : "";
	size_t at = 0;
	for (;;) {
		const size_t colon = rest.find(':', at);
		std::string dir = rest.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
		if (dir.empty())
			dir = ".";
		std::string file = dir;
		file += "/";
		file += name;
		struct stat st {};
		if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
			return file[0] == '/' ? file : here + "/" + file; // NOLINT(performance-inefficient-string-concatenation): once
		if (colon == std::string::npos)
			return "";
		at = colon + 1;
	}
}

/* the package's files beside the program: bin/../lib/ptr-block-sweep, in the build directory and installed */
/* the dig that --server's wrapper runs, found at the start */
static std::string realdig;

static void findfiles()
{
	for (const char *need : {"ptr-block-sweep", "parallel"}) {
		if (onpath(need).empty()) {
			note(std::string(need) + " is not on PATH");
			finish(3);
		}
	}
	if (!remotes.empty() && onpath("rsync").empty()) {
		note("rsync is not on PATH (GNU parallel brings the result files back with it)");
		finish(3);
	}
	char self[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
	dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
	char *real = realpath((dir + "/../lib/ptr-block-sweep").c_str(), nullptr);
	if (real != nullptr) {
		libdir = real;
		free(real);
	}
	struct stat st {};
	if (records) {
		recdir = libdir.empty() ? "" : libdir + "/records";
		const std::string dig = recdir + "/dig";
		if (recdir.empty() || stat(dig.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(dig.c_str(), X_OK) != 0) {
			note("records mode needs lib/ptr-block-sweep/records/dig beside the script's directory, which is not there");
			finish(3);
		}
	}
	const std::string job = libdir + "/job";
	if (libdir.empty() || stat(job.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(job.c_str(), R_OK) != 0) {
		note("the jobs need lib/ptr-block-sweep/job beside the script's directory, which is not there");
		finish(3);
	}
	tool = onpath("ptr-block-sweep");
	if (!server.empty()) {
		realdig = onpath("dig");
		if (realdig.empty()) {
			note("dig is not on PATH");
			finish(3);
		}
	}
}

/* the current directory's name as the shell keeps it, when it still names this directory */
static void findhere()
{
	herefd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	const char *pwd = getenv("PWD");
	struct stat a {};
	struct stat b {};
	if (pwd != nullptr && pwd[0] == '/' && stat(pwd, &a) == 0 && fstat(herefd, &b) == 0 && a.st_dev == b.st_dev &&
	    a.st_ino == b.st_ino) {
		here = pwd;
		return;
	}
	char *cwd = getcwd(nullptr, 0);
	here = cwd != nullptr ? cwd : ".";
	free(cwd);
}

/* the list as given, quoted for the shell as bash's printf %q quotes it */
static std::string shellquote(const std::string &s)
{
	if (s.empty())
		return "''";
	bool ansi = false;
	for (const char c : s)
		ansi = ansi || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
	std::string q;
	if (ansi) {
		q = "$'";
		for (const char c : s) {
			const auto u = static_cast<unsigned char>(c);
			if (c == '\'' || c == '\\') {
				q += '\\';
				q += c;
			} else if (u < 0x20 || u == 0x7f) {
				static const char *const named[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
				if (u >= 7 && u <= 13) {
					q += named[u - 7];
				} else if (u == 27) {
					q += "\\E";
				} else {
					char o[8];
					snprintf(o, sizeof o, "\\%03o", static_cast<unsigned>(u));
					q += o;
				}
			} else {
				q += c;
			}
		}
		return q + "'";
	}
	for (size_t i = 0; i < s.size(); i++) {
		const char c = s[i];
		if (strchr(" \t\n'\"\\|&;()<>!{}*[?]^$`,", c) != nullptr || (c == '#' && i == 0) ||
		    (c == '~' && (i == 0 || s[i - 1] == '=' || s[i - 1] == ':')))
			q += '\\';
		q += c;
	}
	return q;
}

/* what the joblog says of each job, by its place in the todo list */
static std::map<long, joblogrecord> joblog()
{
	std::map<long, joblogrecord> byseq;
	std::string text;
	readrun("joblog", 1L << 30, text);
	for (const std::string_view line : recordlines(text)) {
		joblogrecord j;
		if (joblogline(line, j))
			byseq[j.seq] = j;
	}
	removerun("joblog");
	return byseq;
}

/* a signal that came while nothing runs: the run ends by it */
static void checksignal()
{
	if (sig != 0)
		finish(1);
}

int main(int argc, char *argv[])
{
	struct timespec now {};
	clock_gettime(CLOCK_MONOTONIC, &now);
	startedus = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
	/* standard output that is closed fails the run at once, as it does the tool's: no descriptor of ours takes its place */
	const bool closedout = fcntl(STDOUT_FILENO, F_GETFD) < 0;
	if (closedout)
		open("/dev/null", O_RDONLY | O_CLOEXEC);
	signal(SIGPIPE, SIG_IGN);
	/* a signal before the engine ends the run at the next step, the status file written */
	handlesignals();
	findhere();
	commandline(argc, argv);
	if (closedout) {
		note("write error: standard output is closed");
		finish(1);
	}
	checksignal();
	findfiles();
	engineenv();
	openrundir();
	checksignal();
	runoptions();
	makeengine();
	setenv("PARALLEL_HOME", (runpath + "/" + engine).c_str(), 1);
	setenv("PBSP_TOOL", tool.c_str(), 1);
	checksignal();
	checklist();
	if (!resuming) {
		putrun("done", "");
		putrun("remotes", "");
	}
	discard = false;
	readrecords();
	for (const std::string &r : remotes)
		known.insert(r);

	/* what is left from before: a resumed run first takes in what its earlier runs finished, here and on their hosts */
	if (resuming) {
		sweepup(earlier);
		settleblocks(true);
	}
	/* and the blocks that stopped on a failed lookup are swept again */
	const long again = sweepagain();
	/* from here on a status comes from this run's jobs: one naming this
	 * machine where no job runs here came from a host that claims it */
	if (!logins.empty() && std::none_of(logins.begin(), logins.end(),
	                                    [](const std::string &l) { return l.substr(l.find('/') + 1) == ":"; }))
		known.erase(":");
	std::string text;
	readrun("remotes", 1L << 30, text);
	std::set<std::string> recorded;
	for (const std::string_view line : recordlines(text))
		recorded.insert(std::string(line));
	for (const std::string &r : remotes) {
		if (recorded.insert(r).second && writerun("remotes", r + "\n", true) != 0)
			nowrite("cannot add to its remotes record");
	}

	/* the blocks still to sweep: the others are in place already */
	std::string todo;
	std::vector<long> todoseq;
	for (size_t i = 0; i < blocks.size(); i++) {
		const runblock &b = blocks[i];
		if (b.donestatus >= 0)
			continue;
		todoseq.push_back(static_cast<long>(i + 1));
		todo += std::to_string(i + 1) + "\t" + std::to_string(b.before) + "\t" + b.block + "\t" + std::to_string(b.after) +
		        "\t" + b.name + "\n";
	}
	putrun("todo", todo);

	/* the remote hosts, each checked once before any block starts */
	std::copy_if(logins.begin(), logins.end(), std::back_inserter(uselogins),
	             [](const std::string &l) { return l.substr(l.find('/') + 1) == ":"; });
	if (!todo.empty() && !remotes.empty()) {
		checkhosts();
		if (sig == 0 && uselogins.empty()) {
			note("no host left to sweep on");
			/* nothing was done: a fresh run leaves nothing behind */
			if (!resuming)
				discard = true;
			finish(3);
		}
	}

	/*
	 * Each job is the package's job file, read by the shell that GNU
	 * parallel starts for the job with the block's fields from the todo
	 * record: here from the package, on a remote host from the copy GNU
	 * parallel gave it.  Where things are reaches it through its environment.
	 */
	setenv("PBSP_JOB", (libdir + "/job").c_str(), 1);
	setenv("PBSP_RUN", ".", 1);
	setenv("PBSP_RECORDS", recdir.c_str(), 1);
	/* the server's dig first on the jobs' PATH; in records mode the records wrapper goes before it and runs it */
	if (!server.empty()) {
		makeserverdig(realdig);
		const char *path = getenv("PATH");
		setenv("PATH", (path != nullptr ? serverdir + ":" + path : serverdir).c_str(), 1);
	}
	std::string jobcmd = std::string("set -- {1} {2} {3} {4} {5}") + (batch ? " batch" : "") +
	                     "; if [ \"$PARALLEL_SSHLOGIN\" = : ]; then . \"$PBSP_JOB\"; else . ./job; fi";
	std::vector<std::string> opts = {"--keep-order", "--joblog", "joblog", "--colsep", "\t", "--arg-file", "todo"};
	if (!logins.empty()) {
		std::string joined;
		for (const std::string &l : uselogins)
			joined += (joined.empty() ? "" : ",") + l;
		opts.insert(opts.end(), {"--jobs", "100%", "--sshlogin", joined});
		if (!userremotes.empty())
			remoteoptions(opts);
	} else {
		opts.insert(opts.end(), {"--jobs", std::to_string(jobs)});
	}
	opts.push_back(jobcmd);

	/* GNU parallel writes its joblog by name: a new file of the run's */
	removerun("joblog");

	/* from here on a status of 3 is the blocks' */
	pastchecks = true;
	if (!todo.empty() && sig == 0) {
		long swept = 0;
		long stopped = 0;
		long names = 0;
		/* the host record holds what ended so far, and grows as blocks end */
		hosts(true, swept, stopped, names);
		if (progress)
			startprogress(static_cast<long>(todoseq.size()));
		sweep(opts);
	}

	/* the end, however it came: every block that ended goes in its place */
	ending = true;
	settleblocks(true);
	if (!userremotes.empty()) {
		sweepup(userremotes);
		settleblocks(true);
	}
	long swept = 0;
	long stopped = 0;
	long names = 0;
	hosts(false, swept, stopped, names);
	/* output that was lost is the one thing said */
	if (!outerror.empty()) {
		note("write error: " + outerror);
		cause = lastnote;
		finish(1);
	}
	const std::map<long, joblogrecord> ran = joblog();
	long failed = 0;
	for (size_t k = 0; k < todoseq.size(); k++) {
		runblock &b = blocks[static_cast<size_t>(todoseq[k] - 1)];
		if (b.donestatus >= 0)
			continue;
		const auto j = ran.find(static_cast<long>(k + 1));
		const std::string host = j != ran.end() ? j->second.host : "";
		/* what a host sent back in place of a block's files is that block failed there */
		if (b.large) {
			failed++;
			note(b.block + " on " + (host.empty() ? "a remote host" : host) +
			     ": its result is over 16 MiB, more than the answers of 256 lookups can be: not stored");
			continue;
		}
		if (b.bad) {
			failed++;
			note(b.block + " on " + (host.empty() ? "a remote host" : host) +
			     ": its result did not come back as a job writes it: not stored");
			continue;
		}
		/* one that could not be put in place, or fetched, has said where it is */
		if (b.unplaced) {
			failed++;
			continue;
		}
		if (sig != 0)
			continue;
		failed++;
		if (j == ran.end())
			note(b.block + " was not swept");
		else if (j->second.signal != 0)
			note(b.block + " on " + host + ": ended by signal " + std::to_string(j->second.signal));
		else if (j->second.exitval == 0)
			note(b.block + " on " + host + ": its result did not come back as a job writes it: not stored");
		else if (j->second.exitval != 75)
			/* a job that could not store its result has said why */
			note(b.block + " on " + host + ": exit status " + std::to_string(j->second.exitval));
	}
	const long nblocks = static_cast<long>(blocks.size());
	if (again > 0)
		note(std::to_string(again) + (again == 1 ? " stopped block" : " stopped blocks") + " swept again");
	summary(nblocks, swept, stopped, failed, names);
	if (swept == nblocks) {
		/* every block was swept whole: nothing of the run is left but its results */
		discard = true;
		finish(0);
	}
	std::string goon = shellquote(list);
	if (list[0] == '-')
		goon = "-- " + goon;
	note(std::string("to go on: ") + progname + (records ? " -r" : "") + (batch ? " --batch" : "") +
	     (server.empty() ? "" : " --server " + server + "#" + serverport) + " --resume " + goon);
	/* blocks that stopped keep the run for --resume, which sweeps them again */
	finish(swept + stopped == nblocks ? 2 : 3);
}
