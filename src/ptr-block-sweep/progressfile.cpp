/*
 * The progress report (PTR_BLOCK_SWEEP_PROGRESS=FILE, internal, for
 * ptr-block-sweep-parallel): FILE in the current directory holds the
 * number of lookups of the block in progress done before the one under
 * way, three digits and a newline ("000\n" to "256\n"), rewritten in place
 * before each lookup, and "256\n" once the block has ended.  Progress is
 * no part of the result: a FILE that cannot be made or written is ignored,
 * without a message or a change of status, and it costs one pwrite a
 * lookup.
 */
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ptr-block-sweep.h"

static int progressfd = -1;

void keepprogress()
{
	const char *name = getenv("PTR_BLOCK_SWEEP_PROGRESS");

	/* a name in the current directory alone; a link there is not followed */
	if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr)
		return;
	/* a FIFO with no reader must not hold the run, nor a terminal become its own */
	int fd = open(name, O_CREAT | O_NOFOLLOW | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
	struct stat st {};
	if (fd < 0)
		return;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		return;
	}
	/* with a standard descriptor closed at start, the file would take its place */
	if (fd <= STDERR_FILENO) {
		const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
		close(fd);
		if (moved < 0)
			return;
		fd = moved;
	}
	/* the four bytes alone, whatever the file held before; one that cannot be cut is not used */
	if (ftruncate(fd, 0) != 0) {
		close(fd);
		return;
	}
	progressfd = fd;
	lookupsdone(0);
}

void lookupsdone(uint32_t done)
{
	if (progressfd < 0)
		return;
	const char text[4] = {static_cast<char>('0' + done / 100 % 10), static_cast<char>('0' + done / 10 % 10),
	                      static_cast<char>('0' + done % 10), '\n'};
	/* a write that fails (a full disk) leaves the report behind, and the sweep as it is */
	const ssize_t written = pwrite(progressfd, text, sizeof text, 0);
	static_cast<void>(written);
}
