/*
 * Batch mode (PTR_BLOCK_SWEEP_BATCH=1): the 256 lookups of a block are
 * first asked of one dig, "dig +short -f FILE" through the shell, FILE
 * holding only the lines "-x ADDRESS", so that every option stays on dig's
 * command line, where a dig wrapper of the user's own and the records
 * wrapper put theirs.  Its answers stand for the block only when nothing
 * tells of a lookup that went wrong: dig exited 0 (in batch mode that is
 * only its last lookup's status), printed no line beginning with ";;" (a
 * time-out, a server that could not be reached, a retry, whatever their
 * wording), nothing at all on standard error, and its output ends with a
 * newline.  Then they are written beside the result file and renamed onto
 * it, so that the old answers stay until the new ones are whole.  In every
 * other case the batch is dropped and the block swept one lookup at a time,
 * so that a block that fails fails exactly as it does without batch mode.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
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
	for (size_t at = 0; at + 1 < out.len; at++)
		if ((at == 0 || out.data[at - 1] == '\n') && out.data[at] == ';' && out.data[at + 1] == ';')
			return false;
	return true;
}

/*
 * The permissions of the file the answers replace (the shell's redirection
 * keeps them), or those of a new file under the umask.
 */
static mode_t resultmode(const char *resultfile)
{
	struct stat st {};

	if (lstat(resultfile, &st) == 0 && S_ISREG(st.st_mode))
		return st.st_mode & 0777;
	const mode_t mask = umask(0);
	umask(mask);
	return 0666 & ~mask;
}

/* The batch's answers in the result file's place; false when they could not be put there. */
static bool store(const capture &out, const char *resultfile)
{
	snprintf(batchscratch[1], sizeof batchscratch[1], ".%s.XXXXXX", resultfile);
	const mode_t mode = resultmode(resultfile);
	const int rfd = mkstemp(batchscratch[1]);
	if (rfd < 0) {
		batchscratch[1][0] = '\0';
		return false;
	}
	/* on a file system that only root could still write to, the lookups say what the tool says there */
	const bool stored = writeall(rfd, out.data, out.len) && fchmod(rfd, mode) == 0 && !nospace(batchscratch[1]);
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
	size_t len = 0;
	capture out {};
	capture err {};
	bool toolong = false;

	for (unsigned host = 0; host <= 255; host++)
		len += static_cast<size_t>(snprintf(queries + len, sizeof queries - len, "-x %d.%d.%d.%u\n", b.ddd, b.ccc, b.bbb, host));

	/* names of the tool's own that no one else can have made: links are never followed */
	snprintf(batchscratch[0], sizeof batchscratch[0], ".ptr-block-sweep.XXXXXX");
	const int qfd = mkstemp(batchscratch[0]);
	if (qfd < 0) {
		batchscratch[0][0] = '\0';
		return false;
	}
	const bool written = writeall(qfd, queries, len);
	if (close(qfd) != 0 || !written) {
		dropscratch(0);
		return false;
	}

	snprintf(command, sizeof command, "dig +short -f %s\n", batchscratch[0]);
	const int status = runbatch(command, &out, &err, &toolong);
	dropscratch(0);
	const bool stored = goodanswers(status, out, err, toolong) && store(out, resultfile);
	free(out.data);
	free(err.data);
	return stored;
}
