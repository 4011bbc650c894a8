/*
 * Settling: the blocks that ended, here or back from a remote host, go in
 * their place; a block listed twice keeps its later sweep, whichever ended
 * first, and a block that did not end never replaces anything.  A block
 * ended when its directory holds its result and status as a job writes
 * them: regular files, the status one line of the tool's status (0 or 2)
 * and a host of this run.  While the engine runs, a status may still be
 * being written, so only the last pass takes anything else for that block
 * failed: its directory is removed, to be swept again.
 *
 * The "placing" record names the blocks whose results a pass moves,
 * written before the moves: a run cut short between the moves and the
 * done record finds the result of such a block in its place already.
 */
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "countfiles.h"
#include "common.h"
#include "parallel.h"

std::map<std::string, long> latest; /* result name -> the latest block of that name in "done" */

/* the names of each file, by the project's one count; a file that is no result file counts 0 */
static std::vector<long> count(const std::vector<std::string> &files)
{
	bool allread = true;
	if (files.empty())
		return {};
	/* what the reader says of a file it gives up on is no message of the run's */
	const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
	const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (saved >= 0 && null >= 0)
		dup2(null, STDERR_FILENO);
	std::vector<long> found = countfiles(files, allread);
	if (saved >= 0 && null >= 0)
		dup2(saved, STDERR_FILENO);
	if (saved >= 0)
		close(saved);
	if (null >= 0)
		close(null);
	return found;
}

static off_t sizeat(int dirfd, const std::string &name)
{
	struct stat st {};
	return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_size : -1;
}

/* said as mv says it, the one line of what kept a result from its place */
static void movefailed(const std::string &from, const std::string &name, int err)
{
	const std::string line = std::string("mv: cannot move '") + rundir + "/" + from + "' to '" + here + "/" + name + "': " +
	                         strerror(err) + "\n";
	writeall(STDERR_FILENO, line.data(), line.size());
}

void noteblock(long seq)
{
	runblock &b = blocks[static_cast<size_t>(seq - 1)];
	if (latest[b.name] < seq)
		latest[b.name] = seq;
}

void relatest()
{
	latest.clear();
	for (size_t i = 0; i < blocks.size(); i++)
		if (blocks[i].donestatus >= 0)
			noteblock(static_cast<long>(i + 1));
}

void settleblocks(bool final)
{
	std::vector<long> gone;
	std::vector<long> ok;
	std::vector<long> countof;
	std::vector<std::string> countfile;
	std::map<std::string, long> mover;
	std::map<long, std::pair<int, std::string>> ended;

	for (const std::string &entry : entriesat(runfd)) {
		long seq = 0;
		/* a block's directory is named by its place in the list, as the placing record names it */
		if (!placingline(entry, seq) || seq > static_cast<long>(blocks.size()) || !isdirat(runfd, entry) ||
		    !inrundir(entry + "/status"))
			continue;
		runblock &b = blocks[static_cast<size_t>(seq - 1)];
		if (b.donestatus >= 0) {
			gone.push_back(seq);
			continue;
		}
		const std::string f = entry + "/out/" + b.name;
		std::string text;
		int t = -1;
		bool over = false;
		std::string login;
		readrun(entry + "/status", 4096, text);
		if (statustext(text, t, login) && known.count(login) > 0) {
			const bool outdir = isdirat(runfd, entry + "/out");
			if (outdir && isfileat(runfd, f) && sizeat(runfd, f) > static_cast<off_t>(resultlimit)) {
				over = true;
				t = -1;
			} else if (outdir && isfileat(runfd, f)) {
				countof.push_back(seq);
				countfile.push_back(runpath);
				countfile.back() += "/" + f;
				/* the later of two blocks of one name moves; the other's result goes with its directory */
				if (latest[b.name] < seq && mover[b.name] < seq)
					mover[b.name] = seq;
			} else if (b.placed) {
				countof.push_back(seq);
				countfile.push_back("/proc/self/fd/" + std::to_string(herefd) + "/" + b.name);
			} else {
				t = -1;
			}
		} else {
			t = -1;
		}
		if (t < 0) {
			if (!final)
				continue;
			b.bad = true;
			b.large = over;
			gone.push_back(seq);
			continue;
		}
		ok.push_back(seq);
		ended[seq] = {t, login};
		b.names = 0;
	}
	/* counted before their results move */
	const std::vector<long> numbers = count(countfile);
	for (size_t i = 0; i < countof.size() && i < numbers.size(); i++)
		blocks[static_cast<size_t>(countof[i] - 1)].names = numbers[i];
	std::string placing;
	for (const auto &m : mover)
		placing += std::to_string(m.second) + "\n";
	if (!placing.empty()) {
		if (writerun("placing", placing, false) != 0)
			return;
		for (const auto &m : mover) {
			const std::string from = std::to_string(m.second) + "/out/" + m.first;
			/* a move that fails is tried again at each pass: the last one says why, once */
			if (renameat(runfd, from.c_str(), herefd, m.first.c_str()) != 0 && final)
				movefailed(from, m.first, errno);
		}
	}
	std::string line;
	std::string hostlines;
	for (const long seq : ok) {
		runblock &b = blocks[static_cast<size_t>(seq - 1)];
		const auto m = mover.find(b.name);
		if (m != mover.end() && m->second == seq && inrundir(std::to_string(seq) + "/out/" + b.name)) {
			if (final) {
				note(b.block + ": its result could not be put in place; it is in " + rundir + "/" + std::to_string(seq) + "/out");
				b.unplaced = true;
			}
			continue;
		}
		noteblock(seq);
		b.donestatus = ended[seq].first;
		const std::string &login = ended[seq].second;
		line += std::to_string(seq) + "\t" + std::to_string(b.donestatus) + "\t" + std::to_string(b.names) + "\t" + login + "\n";
		hostlines += b.block + "\t" + std::to_string(b.donestatus) + "\t" + login + "\n";
		gone.push_back(seq);
	}
	if (!line.empty()) {
		if (hostfd >= 0)
			writeall(hostfd, hostlines.data(), hostlines.size());
		/* a block's directory goes once the record holds it */
		if (writerun("done", line, true) != 0)
			return;
	}
	for (const long seq : gone)
		removerun(std::to_string(seq));
}

/* the host record: which host swept which block, in list order, from "done"; sets the run's counts */
void hosts(bool open, long &swept, long &stopped, long &names)
{
	std::string text;
	std::map<long, donerecord> bysequence;
	swept = stopped = names = 0;
	readrun("done", 1L << 30, text);
	std::string lines;
	std::vector<donerecord> all;
	for (const std::string_view line : recordlines(text)) {
		donerecord d;
		if (doneline(line, d) && d.seq <= static_cast<long>(blocks.size()))
			all.push_back(d);
	}
	std::stable_sort(all.begin(), all.end(), [](const donerecord &a, const donerecord &b) { return a.seq < b.seq; });
	for (const donerecord &d : all) {
		(d.status == 0 ? swept : stopped)++;
		names += d.names;
		lines += blocks[static_cast<size_t>(d.seq - 1)].block + "\t" + std::to_string(d.status) + "\t" + d.host + "\n";
	}
	if (hostfd >= 0) {
		close(hostfd);
		hostfd = -1;
	}
	const int failed = writerun("hosts.new", lines, false);
	if (failed == 0 && open)
		hostfd = openat(runfd, "hosts.new", O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
	if (failed != 0 || renameat(runfd, "hosts.new", herefd, hostrecord) != 0) {
		note(std::string("cannot write ") + hostrecord);
		if (hostfd >= 0)
			close(hostfd);
		hostfd = -1;
	}
}
