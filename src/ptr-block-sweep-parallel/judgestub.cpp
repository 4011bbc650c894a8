/*
 * Until the tool's parser is linked in: the list judged by a run of the
 * tool with a PATH on which no dig can ever be found and an empty
 * environment, in a directory of the run's own where the list's name
 * leads to the same file, so that its messages show the name as given.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common.h"
#include "judgestub.h"
#include "parallel.h"

// Runs the tool on the list, with its output caught in files, and reads the blocks back out of the
// lines it printed. judgelist() builds a scratch directory under the run directory, waits for the
// child, removes the scratch files and then parses the text. It returns 0 with blocks filled, 1
// with the tool's complaint in out, or 3 with its standard error in out when the check itself
// failed.
static const char announce[] = "Ready to perform 256 inverse address lookups for ";

static bool startswith(const std::string &line, const char *start)
{
	return line.compare(0, strlen(start), start) == 0;
}

int judgelist(int dirfd, const char *list, std::vector<listblock> &blocks, std::string &out)
{
	(void)dirfd;
	const std::string given(list);
	removerun("check");
	std::string dir = "check";
	if (mkdirat(runfd, dir.c_str(), 0700) != 0)
		nowrite(strerror(errno));
	// Each leading ".." goes one directory deeper, and the first real name becomes a link in
	// check. For ../lists/a the tool runs in check/up, where ../lists is the link check/lists to
	// the real directory.
	if (given[0] != '/') {
		std::string rest = given;
		std::string lead;
		std::string first;
		for (;;) {
			first = rest.substr(0, rest.find('/'));
			if (first == "..")
				dir += "/up";
			else if (first != ".")
				break;
			lead += first + "/";
			if (rest == first) {
				first.clear();
				break;
			}
			rest = rest.substr(rest.find('/') + 1);
		}
		// One level at a time, since mkdirat() makes only the last part of a path: check/up, then
		// check/up/up.
		for (size_t at = dir.find('/'); at != std::string::npos; at = dir.find('/', at + 1))
			mkdirat(runfd, dir.substr(0, dir.find('/', at + 1)).c_str(), 0700);
		if (!first.empty() && symlinkat((here + "/" + lead + first).c_str(), runfd, ("check/" + first).c_str()) != 0)
			nowrite(strerror(errno));
	}
	const int outfd = openat(runfd, "check.out", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
	const int errfd = openat(runfd, "check.err", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
	const int cwd = openat(runfd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (outfd < 0 || errfd < 0 || cwd < 0)
		nowrite(strerror(errno));
	const pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		dup2(outfd, 1);
		dup2(errfd, 2);
		if (fchdir(cwd) != 0)
			_exit(3);
		const char *env[] = {"PATH=/dev/null", nullptr};
		// execle() searches no PATH, so tool has to be a path that still holds after the fchdir().
		execle(tool.c_str(), tool.c_str(), list, static_cast<char *>(nullptr), env);
		_exit(3);
	}
	int st = 0;
	while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR)
		;
	close(outfd);
	close(errfd);
	close(cwd);
	// A fork that failed counts as 3, like a failed exec; death by signal N is 128+N.
	const int checked = pid < 0 ? 3 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	std::string text;
	std::string err;
	readrun("check.out", 1L << 30, text);
	readrun("check.err", 1L << 30, err);
	removerun("check");
	removerun("check.out");
	removerun("check.err");
	if (checked == 1 && err.find("ptr-block-sweep: write error: ") != std::string::npos) {
		// 30 is the length of the text searched for, so what is passed on is the reason up to the
		// end of its line.
		const size_t at = err.find("ptr-block-sweep: write error: ") + 30;
		nowrite(err.substr(at, err.find('\n', at) - at));
	}
	if (checked != 0 && checked != 2 && checked != 1) {
		out = err;
		return 3;
	}
	int before = 0;
	size_t at = 0;
	bool all = true;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		end = end == std::string::npos ? text.size() : end + 1;
		const std::string line = text.substr(at, end - at);
		if (startswith(line, announce)) {
			std::string b = line.substr(strlen(announce));
			b.resize(std::min(b.size(), b.find(' ')));
			uint32_t a = 0;
			b.erase(b.find('/'));
			unsigned o[4] = {0, 0, 0, 0};
			sscanf(b.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
			char file[64];
			snprintf(file, sizeof file, "%03u.%03u.%03u.0-24-inaddr.txt", o[0], o[1], o[2]);
			(void)a;
			// Last-line messages seen before any block are credited to the first block; later ones
			// count in after of the block last announced.
			blocks.push_back({b + "/24", blocks.empty() ? before : 0, 0, file});
		} else if (startswith(line, "Last line reached.")) {
			if (blocks.empty())
				before++;
			else
				blocks.back().after++;
		} else if (!startswith(line, "Lookups for ")) {
			// The first line of no known kind ends the parse, with at left on its start for the
			// message below.
			all = false;
			break;
		}
		at = end;
	}
	if (checked == 1) {
		blocks.clear();
		// Status 1 promises a complaint; if every line was a known one, it never reached the file.
		if (all)
			nowrite("the list check's output was cut short");
		out = text.substr(at);
		return 1;
	}
	out = text;
	return 0;
}
