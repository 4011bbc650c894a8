/*
 * The read of putfile: the file that a write will replace, for what the
 * caller carries over from it.  Only a regular file of this user's with no
 * other name is read: the name is looked at before anything is opened, so
 * that no FIFO or device is opened at all, and the open file again, in
 * case the name changed in between; the open follows no link and waits
 * for no FIFO's writer.  Anything else reads as nothing, as a file that
 * is not there does.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "putfile.h"

static bool ownfile(const struct stat &st)
{
	return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

int readown(int dirfd, const char *name, size_t limit, std::string &why)
{
	struct stat named {};
	struct stat opened {};
	char buf[65536];

	if (fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
		if (errno == ENOENT)
			return 0;
		why = strerror(errno);
		return -1;
	}
	if (!ownfile(named))
		return 0;
	const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		/* gone or made a link since it was looked at */
		if (errno == ENOENT || errno == ELOOP)
			return 0;
		why = strerror(errno);
		return -1;
	}
	if (fstat(fd, &opened) != 0 || !ownfile(opened) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
		close(fd);
		return 0;
	}
	while (limit > 0) {
		const ssize_t got = read(fd, buf, limit < sizeof buf ? limit : sizeof buf);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			why = strerror(errno);
			close(fd);
			return -1;
		}
		if (got == 0)
			break;
		for (ssize_t done = 0; done < got;) {
			const ssize_t put = write(1, buf + done, static_cast<size_t>(got - done));
			if (put < 0 && errno == EINTR)
				continue;
			if (put <= 0) {
				why = std::string("write error: ") + strerror(put < 0 ? errno : EIO);
				close(fd);
				return -1;
			}
			done += put;
		}
		limit -= static_cast<size_t>(got);
	}
	close(fd);
	return 0;
}
