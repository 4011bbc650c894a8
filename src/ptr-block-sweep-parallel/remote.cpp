/*
 * The remote hosts of a run: each checked once before any block starts,
 * the engine's options that send the jobs there and bring their results
 * back, and at the end the sweep-up of what ended on a host but never
 * came back.
 *
 * Everything a host says reaches this program through GNU parallel: its
 * --tag output (each line after the login and a tab) and the --joblog
 * that the engine writes here.  Both are read as data of strict forms:
 * a block's place in the list as a job writes its directory's name, an
 * exit status as digits.  What a host says of itself reaches the
 * terminal escaped, and nothing of it ever reaches a command line: the
 * commands sent to a host are fixed text and the run's directory there,
 * whose name (ptr-block-sweep-parallel.ID, ID 12 hexadecimal digits) is
 * checked with the id record.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "parallel.h"

std::vector<std::string> uselogins;
std::vector<std::string> userremotes;

/* what a host must have for a job, each command on the PATH of a non-interactive ssh session */
static const char *const hostcheck =
	"for c in ptr-block-sweep dig rsync awk mkfifo; do command -v \"$c\" >/dev/null 2>&1 || "
	"{ echo \"$c is not on its PATH\"; exit 1; }; done; echo ready";

/* the most of a host's output or a joblog that is read: far more than a check or a listing says */
static const size_t hostreadlimit = resultlimit;
/* the most a copied file of the package (the job, the wrapper) may hold */
static const size_t baselimit = 1 << 20;

/* the parts of a message, one after another */
static std::string hostmessage(std::initializer_list<std::string_view> parts)
{
	std::string text;

	for (const std::string_view p : parts)
		text.append(p);
	return text;
}

/* the ssh logins of GNU parallel's -S for hosts, one job each */
static std::string onejobeach(const std::vector<std::string> &hosts)
{
	std::string s;

	for (const std::string &h : hosts)
		s += "1/" + h + ",";
	return s;
}

/*
 * The lines of GNU parallel's --tag output that are host's, without the
 * tag.  GNU parallel tags what follows a carriage return as a line of its
 * own (ssh ends its messages with CR LF), so a carriage return ends a line
 * here as well.  A last line without its newline was cut short, and is
 * not taken.
 */
static std::vector<std::string> hosttagged(const std::string &text, const std::string &host)
{
	std::vector<std::string> lines;
	const size_t end = text.rfind('\n');

	if (end == std::string::npos)
		return lines;
	for (size_t start = 0; start <= end;) {
		const size_t stop = text.find_first_of("\r\n", start);
		const std::string_view part(text.data() + start, stop - start);
		const size_t tab = part.find('\t');

		if (tab != std::string_view::npos && part.substr(0, tab) == host)
			lines.emplace_back(part.substr(tab + 1));
		start = stop + 1;
	}
	return lines;
}

/*
 * The exit status of host's job in a --nonall joblog, the last line of
 * that host's (records.cpp reads a joblog's lines); 255, ssh's own
 * failure, when it has none.
 */
static int hostexit(const std::string &joblog, const std::string &host)
{
	int e = 255;
	joblogrecord j{};

	for (const std::string_view line : recordlines(joblog))
		if (joblogline(line, j) && j.host == host)
			e = j.exitval;
	return e;
}

/* what the engine left in the run directory's file name, or nothing; the file goes */
static std::string hostread(const std::string &name)
{
	std::string text;

	if (!readrun(name, hostreadlimit, text))
		text.clear();
	removerun(name);
	return text;
}

/* the last line of lines that is neither empty nor skip, escaped; empty when there is none */
static std::string hostwhy(const std::vector<std::string> &lines, const char *skip)
{
	for (size_t i = lines.size(); i-- > 0;) {
		if (lines[i].empty() || (skip != nullptr && lines[i] == skip))
			continue;
		std::string why = escape(lines[i] + "\n");
		if (!why.empty() && why.back() == '\n')
			why.pop_back();
		return why;
	}
	return "";
}

void checkhosts()
{
	uselogins.clear();
	userremotes.clear();
	std::copy_if(logins.begin(), logins.end(), std::back_inserter(uselogins),
		     [](const std::string &l) { return l.substr(l.find('/') + 1) == ":"; });
	removerun("hostcheck.log");
	runengine({"--ssh", sshcmd, "--nonall", "--tag", "--joblog", runpath + "/hostcheck.log", "-S",
		   onejobeach(remotes), hostcheck},
		  "hostcheck.out", "hostcheck.err");
	const std::string joblog = hostread("hostcheck.log");
	const std::string out = hostread("hostcheck.out");
	const std::string err = hostread("hostcheck.err");
	for (const std::string &l : logins) {
		const std::string h = l.substr(l.find('/') + 1);
		if (h == ":")
			continue;
		if (sig != 0)
			break;
		const int e = hostexit(joblog, h);
		const std::vector<std::string> said = hosttagged(out, h);
		bool ready = false;
		for (const std::string &line : said)
			if (line == "ready")
				ready = true;
		if (e == 0 && ready) {
			uselogins.push_back(l);
			userremotes.push_back(h);
			continue;
		}
		/* what the host said, escaped: it reaches the terminal and the logs */
		std::string why = hostwhy(said, "ready");
		if (why.empty())
			why = hostwhy(hosttagged(err, h), nullptr);
		if (why.empty())
			why = "exit status " + std::to_string(e);
		note(hostmessage({h, " left out: ", why}));
	}
}

/*
 * The package's file from into the run directory as to, made there anew
 * with the mode of the package's (a wrapper stays executable); false when
 * it cannot be.
 */
static bool copyforhosts(const std::string &from, const std::string &to)
{
	std::string text;
	mode_t mode = 0;

	if (!readat(AT_FDCWD, from, baselimit, text, &mode))
		return false;
	const int out = openat(runfd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (out < 0)
		return false;
	const bool ok = writeall(out, text.data(), text.size()) && fchmod(out, mode & 0755) == 0;
	return close(out) == 0 && ok;
}

void remoteoptions(std::vector<std::string> &opts)
{
	if (userremotes.empty())
		return;
	/* every job here starts in work as well, inside the run directory */
	setenv("PBSP_RUN", "..", 1);
	if (!copyforhosts(libdir + "/job", engine + "/job"))
		nowrite("cannot copy the job");
	opts.insert(opts.end(), {"--basefile", runpath + "/" + engine + "/./job"});
	if (records) {
		if (mkdirat(runfd, (engine + "/records").c_str(), 0700) != 0 ||
		    !copyforhosts(recdir + "/dig", engine + "/records/dig"))
			nowrite("cannot copy the records wrapper");
		opts.insert(opts.end(), {"--basefile", runpath + "/" + engine + "/./records/dig"});
	}
	/* the server's dig, which the job puts first on PATH there (after the records wrapper) */
	if (!server.empty())
		opts.insert(opts.end(), {"--basefile", runpath + "/" + engine + "/./server/dig"});
	/* a block that failed on one host is swept on another */
	opts.insert(opts.end(), {"--ssh", sshcmd, "--wd", work, "--return", runpath + "/./{1}/out/{5}", "--return",
				 runpath + "/./{1}/status", "--retries", std::to_string(uselogins.size() + 1)});
}

/*
 * A block's place in the list as a host names its directory, of the form
 * the placing record holds, and a block of the run; 0 for any other line.
 */
static size_t hostseq(const std::string &line)
{
	long n = 0;

	if (!placingline(line, n) || static_cast<size_t>(n) > blocks.size())
		return 0;
	return static_cast<size_t>(n);
}

/*
 * Whether work is the run's directory of its fixed form, ptr-block-sweep-
 * parallel.ID with ID 12 hexadecimal digits: the only text of the run's
 * that the commands sent to a host hold.
 */
static bool workform()
{
	const std::string prefix = std::string(progname) + ".";

	if (work.size() != prefix.size() + 12 || work.compare(0, prefix.size(), prefix) != 0)
		return false;
	for (size_t i = prefix.size(); i < work.size(); i++)
		if (!digit(work[i]) && (work[i] < 'a' || work[i] > 'f'))
			return false;
	return true;
}

void sweepup(const std::vector<std::string> &hosts)
{
	std::vector<std::string> clean;

	if (hosts.empty() || !workform())
		return;
	removerun("left.log");
	runengine({"--ssh", sshcmd, "--nonall", "--tag", "--joblog", runpath + "/left.log", "-S", onejobeach(hosts),
		   "cd " + work + " 2>/dev/null || exit 0; for d in */status; do [ -f \"$d\" ] && echo \"${d%/status}\"; done; exit 0"},
		  "left", "");
	const std::string joblog = hostread("left.log");
	const std::string left = hostread("left");
	for (const std::string &h : hosts) {
		if (hostexit(joblog, h) != 0) {
			if (donecount() == blocks.size())
				note(hostmessage({h, " cannot be reached: ", work, " is left there"}));
			else
				note(hostmessage({h, " cannot be reached: blocks that ended there and did not come back stay in ", work,
						  " there (--resume fetches them)"}));
			continue;
		}
		/* the blocks that ended there, that this run has not recorded and that are not here */
		std::vector<size_t> fetch;
		std::string fetchtext;
		for (const std::string &line : hosttagged(left, h)) {
			const size_t seq = hostseq(line);
			if (seq == 0 || blocks[seq - 1].donestatus != -1 || inrundir(std::to_string(seq) + "/status"))
				continue;
			bool listed = false;
			for (const size_t s : fetch)
				listed = listed || s == seq;
			if (listed)
				continue;
			fetch.push_back(seq);
			fetchtext += std::to_string(seq) + "\t" + blocks[seq - 1].name + "\n";
		}
		if (!fetch.empty()) {
			putrun("fetch", fetchtext);
			runengine({"--ssh", sshcmd, "-S", "1/" + h, "--wd", work, "--colsep", "\t", "--return",
				   runpath + "/./{1}/out/{2}", "--return", runpath + "/./{1}/status", "--arg-file",
				   runpath + "/fetch", "test -f {1}/status"},
				  "", "");
			removerun("fetch");
		}
		bool keep = false;
		for (const size_t seq : fetch) {
			if (inrundir(std::to_string(seq) + "/status"))
				continue;
			note(hostmessage({blocks[seq - 1].block, " ended on ", h, " but could not be fetched: it is there in ", work,
					  "/", std::to_string(seq), "/out/", blocks[seq - 1].name}));
			blocks[seq - 1].unplaced = true;
			keep = true;
		}
		if (!keep)
			clean.push_back(h);
	}
	if (!clean.empty())
		runengine({"--ssh", sshcmd, "--nonall", "-S", onejobeach(clean), "rm -rf " + work}, "", "");
}
