/*
 * Batch mode (PTR_BLOCK_SWEEP_BATCH=1): the 256 lookups of a block are
 * first asked of one dig, found on PATH and started with no shell (a
 * shell would only add its own start), "dig +short -f /dev/fd/N" and
 * the options that print each answer with its header and question, N the
 * descriptor of a file holding only the lines "-x ADDRESS", so that every
 * option stays on dig's command line, where a dig wrapper of the user's
 * own and the records wrapper put theirs.  The hosts whose answers stand
 * (batchanswers.cpp) keep them; each one in doubt is asked again alone as
 * the sweep asks it, in its place, so that the result file is what 256
 * lookups would leave; the records wrapper gives each answer's header and
 * question too, its records in the form of its own lookups.  A batch that
 * prints no header (a wrapper that forces +short) stands only when nothing
 * tells of a lookup that went wrong: dig exited 0 (in batch mode that is only its last lookup's
 * status) and printed no line of its own words (";;", digline.h: a
 * time-out, a server that could not be reached, a retry, whatever their
 * wording).  Standing answers are written beside the result file and
 * renamed onto it, so that the old answers stay until the new ones are
 * whole, with the owner, group and mode the old file had.  A batch that
 * printed anything on standard error, or a part of a line, is dropped and
 * the block swept one lookup at a time, so that a block that fails fails
 * exactly as it does without batch mode.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

/* what the batch printed can be read at all: whole lines, nothing on standard error, within the limit */
static bool readable(const capture &out, const capture &err, bool toolong)
{
	return !toolong && err.len == 0 && (out.len == 0 || out.data[out.len - 1] == '\n');
}

/* a batch that tells no answer apart from the next: it has no header */
static bool plain(const capture &out)
{
	for (size_t at = 0; at < out.len;) {
		const char *end = static_cast<const char *>(memchr(out.data + at, '\n', out.len - at));
		const size_t next = static_cast<size_t>(end - out.data) + 1;
		if (digline(std::string_view(out.data + at, next - at - 1)) == digheader)
			return false;
		at = next;
	}
	return true;
}

/* plain answers as they would stand in the result file after 256 lookups that all succeeded */
static bool goodanswers(int status, const capture &out)
{
	if (status != 0)
		return false;
	/* no line of dig's own words, whatever they say: the batch stands only where nothing went amiss */
	for (size_t at = 0; at < out.len;) {
		const char *end = static_cast<const char *>(memchr(out.data + at, '\n', out.len - at));
		const size_t next = static_cast<size_t>(end - out.data) + 1;
		if (digsaid(digline(std::string_view(out.data + at, next - at - 1))))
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
static bool store(const char *data, size_t len, const char *resultfile)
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
	const bool stored = writeall(rfd, data, len) && likeold(rfd, resultfile) && !nospace(batchscratch[1]);
	if (close(rfd) != 0 || !stored || rename(batchscratch[1], resultfile) != 0) {
		dropscratch(1);
		return false;
	}
	batchscratch[1][0] = '\0';
	return true;
}

/*
 * Appends the answers of hosts from to to - 1 to the result file that the
 * block's lookups write into, each checked as a lookup's are: a file
 * system that has no block left after one ends the run there.
 */
static void append(prefixblock b, const batchanswer answers[256], uint32_t from, uint32_t to, const char *resultfile)
{
	char block[quadsize];
	char host[quadsize];

	if (from == to)
		return;
	quadtext(block, blockaddress(b));
	/* the file is the one the shell just wrote into; a link put in its place is not followed */
	const int fd = open(resultfile, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	struct stat st {};
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		const int why = fd < 0 ? errno : EINVAL;
		quadtext(host, blockaddress(b) | from);
		cannotstore(block, host, strerror(why));
	}
	for (uint32_t h = from; h < to; h++) {
		const bool written = writeall(fd, answers[h].text.data(), answers[h].text.size());
		if (!written || nospace(resultfile)) {
			quadtext(host, blockaddress(b) | h);
			cannotstore(block, host, written || errno == ENOSPC ? "no space left on device" : strerror(errno));
		}
	}
	close(fd);
}

/*
 * A batch that could be read: the hosts that stand on its answers keep
 * them, and each one in doubt is asked again alone, through the shell as
 * the block's lookups are, in its place among the others, so that the
 * result file is what the lookups would have left.  The first that fails
 * stops the block as it stops the lookups.  False when nothing was written
 * and the block is to be swept one lookup at a time.
 */
static bool settle(prefixblock b, int status, const capture &out, const char *resultfile)
{
	static batchanswer answers[256];

	if (!readbatch(out.data, out.len, blockaddress(b), answers))
		return false;
	/* dig's status is its last lookup's: one that does not fit the last answer is no batch's */
	if (status != 0 && !answers[255].doubt)
		return false;

	std::string all;
	bool doubt = false;
	for (const batchanswer &a : answers) {
		doubt = doubt || a.doubt;
		all += a.text;
	}
	if (!doubt)
		return store(all.data(), all.size(), resultfile);

	uint32_t from = 0; /* the first host whose answer is not yet written */
	for (uint32_t h = 0; h <= 255; h++) {
		if (!answers[h].doubt)
			continue;
		if (from == 0 && h > 0) {
			/* the first answers take the old file's place, as host 0's lookup would empty it */
			std::string first;
			for (uint32_t k = 0; k < h; k++)
				first += answers[k].text;
			if (!store(first.data(), first.size(), resultfile))
				return false;
		} else {
			append(b, answers, from, h, resultfile);
		}
		from = h + 1;
		if (lookuphost(b, h, resultfile) != 0)
			return true;
	}
	append(b, answers, from, 256, resultfile);
	return true;
}

bool batchblock(prefixblock b, const char *resultfile)
{
	char queryfile[32];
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
	/* mkstemp's descriptor is inherited; the batch's dig is the only command run while it is open */
	if (!writeall(qfd, queries, len) || lseek(qfd, 0, SEEK_SET) != 0) {
		close(qfd);
		return false;
	}

	/* the batch's dig needs no shell: it is started by the tool, found on PATH as the shell finds it */
	snprintf(queryfile, sizeof queryfile, "/dev/fd/%d", qfd);
	const char *const argv[] = {"dig",     "+short", "-f",          queryfile, "+noshort", "+noall",
	                            "+answer", "+comments", "+question", "+nottlid", "+nocl",   nullptr};
	const int status = runcapturedprogram(argv, &out, &err, batchlimit, &toolong);
	close(qfd);
	bool stored = false;
	if (!readable(out, err, toolong))
		stored = false;
	else if (plain(out))
		stored = goodanswers(status, out) && store(out.data, out.len, resultfile);
	else
		stored = settle(b, status, out, resultfile);
	free(out.data);
	free(err.data);
	return stored;
}
