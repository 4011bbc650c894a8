/*
 * Batch mode (PTR_BLOCK_SWEEP_BATCH=1): the 256 lookups of a block are
 * first asked of one dig, "dig +short -f /dev/fd/N" through the shell, N
 * the descriptor of a file holding only the lines "-x ADDRESS", so that
 * every option stays on dig's command line, where a dig wrapper of the
 * user's own and the records wrapper put theirs.  Its answers stand for
 * the block only when nothing tells of a lookup that went wrong: dig
 * exited 0 (in batch mode that is only its last lookup's status), printed
 * no line of its own words (";;", digline.h: a time-out, a server that
 * could not be reached, a retry, whatever their wording), nothing at all
 * on standard error, and its output ends with a newline.  Then they are
 * written beside the result file and renamed onto it, so that the old
 * answers stay until the new ones are whole, with the owner, group and
 * mode the old file had.  In every other case the batch is dropped and
 * the block swept one lookup at a time, so that a block that fails fails
 * exactly as it does without batch mode.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "digline.h"
#include "ipv4.h"
#include "ptr-block-sweep.h"

/* Removes a scratch file of the batch and forgets it. */
static void dropscratch(int i)
{
	if (batchscratch[i][0] != '\0')
		unlink(batchscratch[i]);
	batchscratch[i][0] = '\0';
}

/* dig's answers as they would stand in the result file after 256 lookups that all succeeded */
static bool goodanswers(int status, const capture &out, const capture &err, bool toolong)
{
	if (status != 0 || toolong || err.len > 0)
		return false;
	if (out.len > 0 && out.data[out.len - 1] != '\n')
		return false;
	/* no line of dig's own words, whatever they say: the batch stands only where nothing went amiss */
	for (size_t at = 0; at < out.len;) {
		const char *end = static_cast<const char *>(memchr(out.data + at, '\n', out.len - at));
		const size_t next = end == nullptr ? out.len : static_cast<size_t>(end - out.data) + 1;
		if (digsaid(digline(std::string_view(out.data + at, next - at - (end == nullptr ? 0 : 1)))))
			return false;
		at = next;
	}
	return true;
}

/*
 * Gives the answers' file what the shell's redirection keeps of the file it
 * writes into: the old result file's owner, group and every bit of its
 * mode; a new file gets the permissions the umask leaves (creating it gave
 * it its owner, and the group the directory gives).  False when the old
 * file's owner, group or mode cannot be given (only root gives a file away,
 * and the kernel drops a set-group-ID bit of a group not the user's): the
 * block's lookups then write into the old file, as they always do.
 */
static bool likeold(int fd, const char *resultfile)
{
	struct stat old {};
	struct stat now {};

	if (lstat(resultfile, &old) != 0 || !S_ISREG(old.st_mode)) {
		const mode_t mask = umask(0);
		umask(mask);
		return fchmod(fd, 0666 & ~mask) == 0;
	}
	if (fstat(fd, &now) != 0)
		return false;
	/* the owner before the mode: a change of owner clears the set-ID bits */
	if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
		return false;
	if (fchmod(fd, old.st_mode & 07777) != 0 || fstat(fd, &now) != 0)
		return false;
	return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

/* The batch's answers in the result file's place; false when they could not be put there. */
static bool store(const capture &out, const char *resultfile)
{
	snprintf(batchscratch[1], sizeof batchscratch[1], ".%s.XXXXXX", resultfile);
	const int rfd = mkstemp(batchscratch[1]);
	if (rfd < 0) {
		batchscratch[1][0] = '\0';
		return false;
	}
	/*
	 * Written first, given its owner and mode after: a write by a user
	 * other than root clears the set-ID bits.  On a file system that only root could still write to,
	 * the lookups say what the tool says there.
	 */
	const bool stored = writeall(rfd, out.data, out.len) && likeold(rfd, resultfile) && !nospace(batchscratch[1]);
	if (close(rfd) != 0 || !stored || rename(batchscratch[1], resultfile) != 0) {
		dropscratch(1);
		return false;
	}
	batchscratch[1][0] = '\0';
	return true;
}

bool batchblock(prefixblock b, const char *resultfile)
{
	char command[96];
	/* 256 lines of at most "-x 223.255.255.255\n" */
	char queries[256 * 20];
	char address[quadsize];
	size_t len = 0;
	capture out {};
	capture err {};
	bool toolong = false;

	for (uint32_t host = 0; host <= 255; host++) {
		quadtext(address, blockaddress(b) | host);
		len += static_cast<size_t>(snprintf(queries + len, sizeof queries - len, "-x %s\n", address));
	}

	/*
	 * The queries reach dig through a descriptor, never by a name: in a
	 * directory that others may write, a name can be swapped for a file of
	 * theirs before dig opens it.  The file is removed as soon as it is
	 * made, so whatever then takes its name is not what dig reads.
	 */
	snprintf(batchscratch[0], sizeof batchscratch[0], ".ptr-block-sweep.XXXXXX");
	int qfd = mkstemp(batchscratch[0]);
	if (qfd < 0) {
		batchscratch[0][0] = '\0';
		return false;
	}
	dropscratch(0);
	/* with standard input or error closed at start, it would take the place of the batch's own */
	if (qfd <= STDERR_FILENO) {
		const int moved = fcntl(qfd, F_DUPFD, STDERR_FILENO + 1);
		close(qfd);
		qfd = moved;
		if (qfd < 0)
			return false;
	}
	/* mkstemp's descriptor is inherited; the batch's shell is the only command run while it is open */
	if (!writeall(qfd, queries, len) || lseek(qfd, 0, SEEK_SET) != 0) {
		close(qfd);
		return false;
	}

	snprintf(command, sizeof command, "dig +short -f /dev/fd/%d\n", qfd);
	const int status = runcaptured(command, &out, &err, batchlimit, &toolong);
	close(qfd);
	const bool stored = goodanswers(status, out, err, toolong) && store(out, resultfile);
	free(out.data);
	free(err.data);
	return stored;
}
