/*
 * The list's judge (listjudge.h).  A child of the caller's enters dirfd
 * and runs the tool's readlist() on the list, the blocks that process()
 * accepts going to recordblock instead of their sweep.  Its standard
 * output, its standard error and the records of its blocks go to three
 * memory files (in no directory, and never full the way a disk is), which
 * the caller reads once it has ended.  A block's record holds how much
 * the tool had printed when it accepted the block, so that each summary
 * falls to the block it follows, as in the tool's own output.
 */
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common.h"
#include "ipv4.h"
#include "listjudge.h"
#include "ptr-block-sweep.h"

volatile sig_atomic_t judgepid = 0;

namespace {

/* what the child records of each block it accepts */
struct blockrecord {
	int64_t at; /* the bytes of the tool's output before the block */
	int32_t ddd;
	int32_t ccc;
	int32_t bbb;
	int32_t unused;
};

const char summary[] = "Last line reached.";
const char writeerror[] = "ptr-block-sweep: write error: ";

int recordfd = -1; /* in the child: the records' file */

/* In the child, instead of the block's sweep. */
void recordblock(prefixblock b)
{
	/* every message is flushed as it is printed: the offset is all the tool printed so far */
	fflush(stdout);
	const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
	const blockrecord r{at, b.ddd, b.ccc, b.bbb, 0};
	if (at < 0 || !writeall(recordfd, reinterpret_cast<const char *>(&r), sizeof r)) {
		fprintf(stderr, "ptr-block-sweep: cannot record a block: %s\n", strerror(errno));
		_exit(3);
	}
}

/*
 * The tool ends its reading by exit() only to refuse the list, status 1.
 * Registered last in the child, this runs first, and ends the child before
 * what the caller registered (its atexit handlers, the destructors of its
 * globals) could act there.
 */
void refused()
{
	fflush(stdout);
	_exit(1);
}

/* a memory file above the standard descriptors, or -1 */
int memoryfile()
{
	const int fd = memfd_create("ptr-block-sweep-judge", MFD_CLOEXEC);
	if (fd < 0 || fd > STDERR_FILENO)
		return fd;
	/* one of the three standard descriptors was closed: the child's own would take it */
	const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
	close(fd);
	return moved;
}

[[noreturn]] void judgechild(int dirfd, const char *list, const int files[3], const sigset_t &mask)
{
	const pid_t parent = getppid();

	/* a check left behind would read on, a FIFO's for ever */
	prctl(PR_SET_PDEATHSIG, SIGTERM);
	if (getppid() != parent)
		_exit(3);
	/* the caller's handlers are no use here; what it ignores stays ignored */
	for (int sig = 1; sig < NSIG; sig++) {
		struct sigaction action {};
		if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, nullptr, &action) == 0 &&
		    action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL)
			signal(sig, SIG_DFL);
	}
	sigset_t unblocked = mask;
	for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP})
		sigdelset(&unblocked, sig);
	sigprocmask(SIG_SETMASK, &unblocked, nullptr);

	if (dup2(files[0], STDOUT_FILENO) < 0 || dup2(files[1], STDERR_FILENO) < 0)
		_exit(3);
	clearerr(stdout);
	if (dirfd != AT_FDCWD && fchdir(dirfd) != 0) {
		fprintf(stderr, "ptr-block-sweep: cannot enter the list's directory: %s\n", strerror(errno));
		_exit(3);
	}
	recordfd = files[2];
	linecount = 0;
	stoppedblocks = 0;
	acceptblock = recordblock;
	atexit(refused);
	const int status = readlist(list);
	fflush(stdout);
	_exit(status);
}

/* what a memory file holds */
bool readfile(int fd, std::string &text)
{
	char buf[65536];
	off_t at = 0;
	ssize_t n = 0;

	text.clear();
	while ((n = pread(fd, buf, sizeof buf, at)) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		text.append(buf, static_cast<size_t>(n));
		at += n;
	}
	return true;
}

int cannotjudge(std::string &out, const std::string &why)
{
	out = "ptr-block-sweep could not judge the list (" + why + ")";
	return 3;
}

/* the blocks of the records, each with the summaries that follow it in the tool's output */
bool blocksof(const std::string &records, const std::string &text, std::vector<listblock> &blocks)
{
	const size_t n = records.size() / sizeof(blockrecord);
	std::vector<blockrecord> r(n);

	if (records.size() % sizeof(blockrecord) != 0)
		return false;
	if (n > 0)
		memcpy(r.data(), records.data(), records.size());
	blocks.resize(n);
	for (size_t i = 0; i < n; i++) {
		if (r[i].at < 0 || static_cast<uint64_t>(r[i].at) > text.size() || (i > 0 && r[i].at < r[i - 1].at))
			return false;
		const uint32_t address = static_cast<uint32_t>(r[i].ddd) << 24 | static_cast<uint32_t>(r[i].ccc) << 16 |
		                         static_cast<uint32_t>(r[i].bbb) << 8;
		char quad[quadsize];
		char name[resultnamesize];
		quadtext(quad, address);
		resultname(name, address);
		blocks[i] = listblock{std::string(quad) + "/24", 0, 0, name};
	}
	/* a summary at offset at falls to the last block accepted before it, or before the first */
	size_t k = 0; /* the blocks accepted before the line */
	int before = 0;
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		end = end == std::string::npos ? text.size() : end + 1;
		while (k < n && static_cast<uint64_t>(r[k].at) <= at)
			k++;
		if (text.compare(at, sizeof summary - 1, summary) == 0) {
			if (k == 0)
				before++;
			else
				blocks[k - 1].after++;
		}
		at = end;
	}
	if (n > 0)
		blocks[0].before = before;
	return true;
}

/* the tool's output from its refusal on: from its first line that is no summary */
bool refusalof(const std::string &text, std::string &out)
{
	for (size_t at = 0; at < text.size();) {
		if (text.compare(at, sizeof summary - 1, summary) != 0) {
			out = text.substr(at);
			return true;
		}
		const size_t end = text.find('\n', at);
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
	return false;
}

} // namespace

int judgelist(int dirfd, const char *list, std::vector<listblock> &blocks, std::string &out)
{
	int files[3] = {-1, -1, -1}; /* the check's standard output, its standard error, its records */
	std::string text;
	std::string err;
	std::string records;

	blocks.clear();
	out.clear();
	for (int &fd : files)
		if ((fd = memoryfile()) < 0) {
			const int why = errno;
			for (const int f : files)
				if (f >= 0)
					close(f);
			return cannotjudge(out, std::string("no memory file: ") + strerror(why));
		}

	/* the child must not hold, and later write, what the caller has yet to write */
	fflush(stdout);
	fflush(stderr);
	sigset_t all;
	sigset_t mask;
	sigfillset(&all);
	/* no signal between the child's start and judgepid: a handler would miss the check */
	sigprocmask(SIG_BLOCK, &all, &mask);
	const pid_t pid = fork();
	if (pid == 0)
		judgechild(dirfd, list, files, mask);
	const int forkerror = errno;
	if (pid > 0)
		judgepid = pid;
	sigprocmask(SIG_SETMASK, &mask, nullptr);

	int waitstatus = 0;
	bool waited = false;
	while (pid > 0 && !waited) {
		if (waitpid(pid, &waitstatus, 0) == pid)
			waited = true;
		else if (errno != EINTR)
			break;
	}
	const int waiterror = errno;
	judgepid = 0;
	const bool read = readfile(files[0], text) && readfile(files[1], err) && readfile(files[2], records);
	for (const int fd : files)
		close(fd);

	if (pid < 0)
		return cannotjudge(out, std::string("cannot start it: ") + strerror(forkerror));
	if (!waited)
		return cannotjudge(out, std::string("cannot wait for it: ") + strerror(waiterror));
	if (!read)
		return cannotjudge(out, "its output cannot be read");
	const int code = WIFEXITED(waitstatus) ? WEXITSTATUS(waitstatus) : 128 + WTERMSIG(waitstatus);
	if (code == 1 && err.compare(0, sizeof writeerror - 1, writeerror) == 0) {
		const size_t end = err.find('\n');
		return cannotjudge(out, "write error: " + err.substr(sizeof writeerror - 1, end == std::string::npos ? end : end - (sizeof writeerror - 1)));
	}
	if (code == 1) {
		/* without its message, what the tool said could not all be kept */
		if (!refusalof(text, out))
			return cannotjudge(out, "its output was cut short");
		return 1;
	}
	if (code != 0 && code != 2) {
		/* what the check said on standard error (a sanitizer's report) is the caller's to see */
		writeall(STDERR_FILENO, err.data(), err.size());
		return cannotjudge(out, "exit status " + std::to_string(code));
	}
	if (!blocksof(records, text, blocks)) {
		blocks.clear();
		return cannotjudge(out, "its records of the blocks do not fit its output");
	}
	out = text;
	return 0;
}
