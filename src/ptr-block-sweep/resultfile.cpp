/*
 * What the result file shows after a lookup.  dig ignores its own write
 * errors and exits 0, so an answer that did not fit is not reported by its
 * status: the answer the file system cut short leaves the file ending
 * mid-line, and one that did not fit at all leaves the file system without
 * a free block.  Either must fail the run, never pass as a host without a
 * name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "ptr-block-sweep.h"

/*
 * The file system that holds path (or the current directory, before the
 * file is there) has no block left for an ordinary user.  The blocks kept
 * for root do not count, not even for root: ext4 keeps some back from root
 * too, and a sweep has no claim on them.
 */
bool nospace(const char *path)
{
	struct statvfs fs {};

	if (statvfs(path, &fs) != 0 && statvfs(".", &fs) != 0)
		return false;
	/*
	 * Some network and FUSE file systems count no blocks at all, and
	 * read-only ones (squashfs, iso9660) count none free: the shell's own
	 * failure to open the file tells of those.
	 */
	return fs.f_blocks > 0 && fs.f_bavail == 0 && (fs.f_flag & ST_RDONLY) == 0;
}

/* Every answer ends with a newline, so a file that does not was cut short. */
bool cutshort(const char *path)
{
	/* whatever took the file's place, the check must not hang on it */
	const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	struct stat st {};
	char last = '\n';

	if (fd < 0)
		return false;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)
		last = '\n';
	close(fd);
	return last != '\n';
}
