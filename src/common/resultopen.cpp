/*
 * Opening a result file.  Only a regular file is read: a FIFO would wait
 * for a writer for ever, and a device such as /dev/zero never ends.  The
 * name is looked at before it is opened, so that no device is opened at
 * all, and the open file again, in case the name changed in between; the
 * open does not wait for a FIFO's writer, and no terminal becomes the
 * controlling one.  The diff and the confirmation follow a link that their
 * user names; countnames, which the scripts run on files that others may
 * have made (a remote host's result), follows none.
 */
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "results.h"

bool resultlinks = true;

static const char *filekind(mode_t mode)
{
	if (S_ISLNK(mode))
		return "a symbolic link, which is not followed";
	if (S_ISDIR(mode))
		return strerror(EISDIR);
	if (S_ISFIFO(mode))
		return "a FIFO, not a regular file";
	if (S_ISCHR(mode))
		return "a character device, not a regular file";
	if (S_ISBLK(mode))
		return "a block device, not a regular file";
	if (S_ISSOCK(mode))
		return "a socket, not a regular file";
	return "not a regular file";
}

FILE *openresult(const std::string &path)
{
	struct stat st {};
	int fd = -1;
	FILE *f = nullptr;

	if ((resultlinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
		trouble("cannot open " + path + ": " + strerror(errno));
	if (!S_ISREG(st.st_mode))
		trouble("cannot read " + path + ": " + filekind(st.st_mode));
	fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (resultlinks ? 0 : O_NOFOLLOW));
	if (fd < 0)
		trouble("cannot open " + path + ": " + strerror(errno));
	if (fstat(fd, &st) != 0)
		trouble("cannot read " + path + ": " + strerror(errno));
	if (!S_ISREG(st.st_mode))
		trouble("cannot read " + path + ": " + filekind(st.st_mode));
	f = fdopen(fd, "r");
	if (f == nullptr)
		trouble("cannot read " + path + ": " + strerror(errno));
	return f;
}
