/*
 * The result file of a prefix, in the current directory: named by the
 * prefix's nibbles in groups of four joined by '.', then "--LENGTH-ip6arpa.txt"
 * (2001.0db8.0010--48-ip6arpa.txt).  It is written whole beside its place,
 * in a file of our own made there (O_EXCL, O_NOFOLLOW: never one that was
 * there before, never through a link), synced, and renamed onto its name,
 * so that a reader sees the last walk's file or this one, never a part;
 * a link in its place is replaced, never followed.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "ip6.h"

/* the file in the making, for a signal to remove: async-signal-safe to read */
static char tempname[128];
static volatile sig_atomic_t tempmade = 0;

std::string ip6filename(const prefix6 &p)
{
	static const char hexdigits[] = "0123456789abcdef";
	std::string name;

	for (size_t i = 0; i < p.nibbles.size(); i++) {
		if (i > 0 && i % 4 == 0)
			name += '.';
		name += hexdigits[static_cast<unsigned char>(p.nibbles[i])];
	}
	return name + "--" + std::to_string(p.length) + "-ip6arpa.txt";
}

void dropip6temp()
{
	if (tempmade != 0)
		unlinkat(dirfd6, tempname, 0);
}

static bool ip6filefailed(const std::string &name, int err)
{
	fprintf(stderr, "%s: cannot write %s: %s\n", progname, name.c_str(), strerror(err));
	return false;
}

bool writeip6file(const std::string &name, const std::vector<std::string> &lines)
{
	std::string text;
	int fd = -1;

	for (const std::string &line : lines)
		text += line + "\n";
	/* a name of its own beside the result file, the first one not there */
	for (unsigned n = 0; fd < 0; n++) {
		snprintf(tempname, sizeof tempname, ".%s.%ld.%u", name.c_str(), static_cast<long>(getpid()), n);
		fd = openat(dirfd6, tempname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd < 0 && errno != EEXIST)
			return ip6filefailed(name, errno);
	}
	tempmade = 1;
	if (!writeall(fd, text.data(), text.size()) || fsync(fd) != 0) {
		const int err = errno != 0 ? errno : EIO;
		close(fd);
		dropip6temp();
		tempmade = 0;
		return ip6filefailed(name, err);
	}
	if (close(fd) != 0 || renameat(dirfd6, tempname, dirfd6, name.c_str()) != 0) {
		const int err = errno;
		dropip6temp();
		tempmade = 0;
		return ip6filefailed(name, err);
	}
	tempmade = 0;
	/* the rename itself kept through a crash */
	fsync(dirfd6);
	return true;
}
