/*
 * The counts of result files.  The reader gives up on a file that is no
 * result file (a FIFO, a link, garbage) by ending its process, as the diff
 * ends on it: so the files are read in a child, which writes one count a
 * line to a pipe, and when the child ends before the last file the file
 * that it stopped at is counted 0 and a new child goes on after it.  A run
 * of good files costs one process, and each bad one one more.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "countfiles.h"
#include "results.h"

/* the counts of files[from] on, one line each into fd, until one cannot be read */
[[noreturn]] static void countinchild(const std::vector<std::string> &files, size_t from, int fd)
{
	resultread r;
	uint32_t block = 0;

	for (size_t i = from; i < files.size(); i++) {
		/* a file named for a block holds that block's addresses alone, as the diff reads it */
		const bool inblock = blockofname(files[i], block);
		/* each file counts by what it holds, whatever the others hold */
		sweepkind = kindempty;
		readresult(r, files[i], inblock, block);
		const std::string line = std::to_string(countnames(r)) + "\n";
		if (!writeall(fd, line.data(), line.size()))
			_exit(2);
	}
	_exit(0);
}

/* one child's counts, from files[next] on; next is past the last one it counted */
static void readcounts(int fd, std::vector<long> &counts, size_t &next)
{
	FILE *f = fdopen(fd, "r");
	char *buf = nullptr;
	size_t size = 0;

	if (f == nullptr)
		trouble(std::string("cannot read the counts: ") + strerror(errno));
	while (next < counts.size() && getline(&buf, &size, f) > 0)
		counts[next++] = strtol(buf, nullptr, 10);
	free(buf);
	fclose(f);
}

std::vector<long> countfiles(const std::vector<std::string> &files, bool &allread)
{
	std::vector<long> counts(files.size(), 0);
	size_t next = 0;
	int fds[2] = {-1, -1};
	int status = 0;

	while (next < files.size()) {
		if (pipe(fds) != 0)
			trouble(std::string("cannot make a pipe: ") + strerror(errno));
		/* nothing buffered here is written twice */
		fflush(stdout);
		fflush(stderr);
		const pid_t pid = fork();
		if (pid < 0)
			trouble(std::string("cannot start a reader: ") + strerror(errno));
		if (pid == 0) {
			close(fds[0]);
			countinchild(files, next, fds[1]);
		}
		close(fds[1]);
		readcounts(fds[0], counts, next);
		while (waitpid(pid, &status, 0) < 0)
			if (errno != EINTR)
				trouble(std::string("cannot wait for a reader: ") + strerror(errno));
		if (next == files.size())
			break;
		/* the child said why it gave up, but for a signal */
		if (WIFSIGNALED(status))
			fprintf(stderr, "%s: cannot read %s: the reader was ended by signal %d\n", progname,
			        files[next].c_str(), WTERMSIG(status));
		allread = false;
		counts[next++] = 0;
	}
	return counts;
}
