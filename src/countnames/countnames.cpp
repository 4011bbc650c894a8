/*
 * countnames FILE...: the names that each result file holds, one line a
 * file, in their order.  countnames -d DIR...: the names in the result
 * files of the directories (the files named for a block, as the diff
 * takes them) together, in one line.  An internal command of
 * ptr-block-sweep-nightly (a run's directory).  Names count by the one
 * rule of resultcount.cpp.  Neither a link nor anything but a regular
 * file is read: a FIFO, a device, a link, an unreadable file or one that
 * holds neither names nor records counts 0 and is named in one line on
 * standard error, and so is a directory that cannot be read.  A count
 * cut short would be a wrong one in the caller's records: the signals that
 * stop a run (HUP, INT, QUIT, TERM, sent to its whole group) are ignored,
 * and the caller's trap runs once the count, which only reads regular
 * files, is out.  Exit status
 * 0; 1 when some file or directory could not be read (its count 0, the
 * others' as they are); 2 for a wrong command line or output that could
 * not be written.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <numeric>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "countfiles.h"
#include "results.h"

const char *progname = "countnames";

static const char usagetext[] =
	"Usage: countnames FILE...\n"
	"       countnames -d DIR...\n"
	"  Prints the names that each result file holds, one line a file;\n"
	"  -d the names in the result files of the directories, together.\n";

/* the result files of dir, a directory and no link to one; false when it cannot be read */
static bool listdir(const char *dir, std::vector<std::string> &files)
{
	const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	DIR *d = fd < 0 ? nullptr : fdopendir(fd);
	const struct dirent *entry = nullptr;
	uint32_t block = 0;
	std::string path(dir);

	struct stat st {};

	if (d == nullptr) {
		const int err = errno;
		if (fd >= 0)
			close(fd);
		const bool link = lstat(dir, &st) == 0 && S_ISLNK(st.st_mode);
		fprintf(stderr, "%s: cannot read the directory %s: %s\n", progname, dir,
		        link ? "a symbolic link, which is not followed" : strerror(err));
		return false;
	}
	if (path.empty() || path.back() != '/')
		path += '/';
	errno = 0;
	while ((entry = readdir(d)) != nullptr) {
		if (blockofname(entry->d_name, block))
			files.push_back(path + entry->d_name);
		errno = 0;
	}
	const int err = errno;
	closedir(d);
	if (err != 0) {
		fprintf(stderr, "%s: cannot read the directory %s: %s\n", progname, dir, strerror(err));
		return false;
	}
	return true;
}

int main(int argc, char *argv[])
{
	std::vector<std::string> files;
	bool allread = true;
	int first = 1;
	const bool dirs = argc > 1 && strcmp(argv[1], "-d") == 0;

	if (dirs)
		first++;
	if (first < argc && strcmp(argv[first], "--") == 0)
		first++;
	else if (first < argc && argv[first][0] == '-' && argv[first][1] != '\0')
		usageerror(std::string("unknown option ") + argv[first], usagetext);
	if (first >= argc)
		usageerror(dirs ? "no directory" : "no file", usagetext);
	for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
		signal(sig, SIG_IGN);
	resultlinks = false;
	for (int i = first; i < argc; i++) {
		if (!dirs)
			files.emplace_back(argv[i]);
		else if (!listdir(argv[i], files))
			allread = false;
	}
	const std::vector<long> counts = countfiles(files, allread);
	if (dirs) {
		printf("%ld\n", std::accumulate(counts.begin(), counts.end(), 0L));
	} else {
		for (const long n : counts)
			printf("%ld\n", n);
	}
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		trouble(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
	return allread ? 0 : 1;
}
