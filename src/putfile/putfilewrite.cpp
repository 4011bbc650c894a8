/*
 * The write of putfile.  The new file is made under a name of its own in
 * the directory, with O_EXCL and O_NOFOLLOW, so that it is a file that
 * this command made and no link; it is written whole, flushed to disk and
 * given its mode on its descriptor, and only then renamed onto the name,
 * relative to the directory's descriptor.  A rename replaces whatever the
 * name was (a file, a link, a FIFO) without opening it.  Nothing is done
 * by a path once the directory is open, and on any failure the new file
 * is removed, so that the old one stays whole.
 */
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "putfile.h"

int opendirectory(const char *dir, std::string &why)
{
	const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

	if (fd < 0)
		why = errno == ENOTDIR || errno == ELOOP ? "not a directory, or a symbolic link" : strerror(errno);
	return fd;
}

/* .NAME.XXXXXX, the six letters random, as mktemp makes them */
static std::string tempname(const char *name)
{
	static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	static std::random_device random;
	std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
	std::string temp = std::string(".") + name + ".";

	for (int i = 0; i < 6; i++)
		temp += letters[pick(random)];
	return temp;
}

/* whether the name in the directory is still the file that this command
 * made (its device and inode in made): only then is it this command's to
 * rename or remove */
static bool stillours(int dirfd, const std::string &temp, const struct stat &made)
{
	struct stat named {};

	return fstatat(dirfd, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == made.st_dev &&
	       named.st_ino == made.st_ino;
}

/* all of standard input into fd; an error, or a write that takes nothing, ends it */
static int copyin(int fd, std::string &why)
{
	char buf[65536];

	for (;;) {
		const ssize_t got = read(0, buf, sizeof buf);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			why = std::string("cannot read standard input: ") + strerror(errno);
			return -1;
		}
		if (got == 0)
			return 0;
		errno = 0;
		if (!writeall(fd, buf, static_cast<size_t>(got))) {
			why = strerror(errno != 0 ? errno : EIO);
			return -1;
		}
	}
}

int putfile(int dirfd, const char *name, mode_t mode, std::string &why)
{
	std::string temp;
	struct stat made {};
	int fd = -1;

	for (int tries = 0; fd < 0 && tries < 100; tries++) {
		temp = tempname(name);
		fd = openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
		if (fd < 0 && errno != EEXIST) {
			why = strerror(errno);
			return -1;
		}
	}
	if (fd < 0) {
		why = "no name of its own for the new file";
		return -1;
	}
	if (fstat(fd, &made) != 0) {
		why = strerror(errno);
		close(fd);
		unlinkat(dirfd, temp.c_str(), 0);
		return -1;
	}
	bool whole = copyin(fd, why) == 0;
	if (whole && (fsync(fd) != 0 || fchmod(fd, mode) != 0)) {
		why = strerror(errno);
		whole = false;
	}
	/* a file whose last write fails only at close is not whole either */
	if (close(fd) != 0 && whole) {
		why = strerror(errno);
		whole = false;
	}
	if (!stillours(dirfd, temp, made)) {
		/* someone else's now: neither renamed nor removed */
		if (whole)
			why = "its new file " + temp + " was replaced by another";
		return -1;
	}
	if (whole && renameat(dirfd, temp.c_str(), dirfd, name) != 0) {
		why = strerror(errno);
		whole = false;
	}
	if (!whole) {
		unlinkat(dirfd, temp.c_str(), 0);
		return -1;
	}
	/* the rename itself on disk; a directory that cannot be flushed has
	 * the file all the same */
	fsync(dirfd);
	return 0;
}
