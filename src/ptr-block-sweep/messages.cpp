/*
 * The tool's messages on standard output: every one goes out whole and at
 * once, and a run that cannot write them fails.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "ptr-block-sweep.h"

/*
 * The messages are the run's only record, so a run that cannot write them
 * has failed.  Standard output is what failed: the one line that says so
 * goes to standard error, the only thing the tool ever writes there.
 */
static void saywriteerror(int err)
{
	fprintf(stderr, "ptr-block-sweep: write error: %s\n", strerror(err != 0 ? err : EIO));
}

[[noreturn]] static void writeerror(int err)
{
	saywriteerror(err);
	exit(1);
}

void openoutput()
{
	/* people follow long runs through pipes and logs: every line goes out whole, at once */
	setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
	/* a closed standard output fails the run at once, before the list could take its place */
	if (fcntl(STDOUT_FILENO, F_GETFL) < 0)
		writeerror(errno);
}

/* Called after every message: the run does not go on after one that was lost. */
void flushmessage()
{
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		writeerror(errno);
}

/*
 * After the message that a block's answers could not be stored: the block
 * has failed, not merely stopped, and the run ends before a later block's
 * first lookup empties an old result file.  The status says so even when
 * the message was lost as well.
 */
[[noreturn]] void failrun()
{
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		saywriteerror(errno);
	exit(3);
}
