/*
 * Runs one command line through /bin/sh -c and waits for it, as system(3)
 * does, but leaves SIGINT and SIGQUIT alone in the tool: system ignores them
 * while the command runs, and dig exits 0 when interrupted, so a Ctrl-C
 * would only lose one answer and the sweep would go on.  Here an interrupt
 * ends the whole run.
 */
#include <cerrno>
#include <csignal>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ptr-block-sweep.h"

/*
 * Returns the shell's exit code, 128+N when it was ended by signal N, and
 * 127 when the shell could not be started at all.
 */
int runcommand(const char *command)
{
	char name[] = "sh";
	char flag[] = "-c";
	char *argv[] = {name, flag, const_cast<char *>(command), nullptr};
	pid_t pid = 0;
	int waitstatus = 0;

	if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
		return 127;
	while (waitpid(pid, &waitstatus, 0) < 0)
		if (errno != EINTR)
			return 127;

	if (WIFEXITED(waitstatus))
		return WEXITSTATUS(waitstatus);
	const int sig = WTERMSIG(waitstatus);
	if (sig == SIGINT || sig == SIGQUIT) {
		/* the user meant the run, not the one lookup */
		signal(sig, SIG_DFL);
		raise(sig);
	}
	return 128 + sig;
}
