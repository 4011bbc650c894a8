/*
 * Runs one command line through /bin/sh -c and waits for it, as system(3)
 * does, with these differences, each for a reason:
 *  - SIGINT and SIGQUIT are not ignored while the command runs: system
 *    ignores them, and dig exits 0 when interrupted, so a Ctrl-C would only
 *    lose one answer and the sweep would go on.  Here an interrupt ends the
 *    whole run.
 *  - The command runs in a process group of its own, and the tool passes
 *    SIGINT, SIGQUIT, SIGTERM and SIGHUP on to that group before it dies by
 *    the same signal, so that a signal sent to the tool alone (by kill or a
 *    supervisor) ends the lookup in progress as well, instead of leaving it
 *    to append to a result file after the run has ended.  SIGTSTP is passed
 *    on likewise and the group is continued when the tool is, so that
 *    Ctrl-Z and fg stop and resume the lookup with the tool.
 *  - Signals that were ignored when the tool started (nohup, a script's
 *    background job) stay ignored, in the tool and in its commands.
 *  - The signals the tool handles are unblocked at start, whatever mask it
 *    inherited: blocked, they would keep the tool from ending or stopping,
 *    and its commands, which get the tool's mask, from ending with it.
 *  - The tool waits for its own children whatever SIGCHLD setting it
 *    inherited.
 *  - The command's standard input is /dev/null: a dig wrapper that reads
 *    it (ssh does) must not swallow a list read from standard input.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ptr-block-sweep.h"

/* the signals that end the run, and with it the lookup in progress */
static const int endsignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

static volatile sig_atomic_t lookupgroup = 0; /* process group of the running command, 0 between commands */
static volatile sig_atomic_t endsignal = 0;   /* the signal that ends the run once the command is gone */
static sigset_t caught;                       /* the signals the tool handles, blocked around each command */

[[noreturn]] static void dieby(int sig)
{
	sigset_t one;

	/* a batch's files are the run's own scratch, never a result */
	for (const char *name : batchscratch)
		if (name[0] != '\0')
			unlink(name);
	signal(sig, SIG_DFL);
	sigemptyset(&one);
	sigaddset(&one, sig);
	sigprocmask(SIG_UNBLOCK, &one, nullptr);
	raise(sig);
	/* a signal that cannot kill us after all still must not look like success */
	_exit(128 + sig);
}

/*
 * Handlers run only while the command is waited for, when its process group
 * is sure to exist (the command is not yet reaped), or between commands,
 * when there is nothing to pass the signal on to.
 */
static void onend(int sig)
{
	if (lookupgroup == 0)
		dieby(sig);
	if (endsignal == 0)
		endsignal = sig;
	kill(-static_cast<pid_t>(lookupgroup), sig);
	/* a stopped lookup would hold the signal, and the tool with it, until continued */
	kill(-static_cast<pid_t>(lookupgroup), SIGCONT);
}

static void sethandler(int sig, void (*handler)(int))
{
	struct sigaction action {};

	action.sa_handler = handler;
	/* a stop and continue between two lookups must not fail a read of the list or a message */
	action.sa_flags = SA_RESTART;
	/* each handler runs alone: none interrupts another */
	sigfillset(&action.sa_mask);
	sigaction(sig, &action, nullptr);
}

static void onstop(int /*sig*/)
{
	const int saved = errno;
	sigset_t one;

	if (lookupgroup != 0)
		kill(-static_cast<pid_t>(lookupgroup), SIGTSTP);
	signal(SIGTSTP, SIG_DFL);
	sigemptyset(&one);
	sigaddset(&one, SIGTSTP);
	sigprocmask(SIG_UNBLOCK, &one, nullptr);
	raise(SIGTSTP);
	/* continued (or never stopped, in an orphaned process group) */
	sigprocmask(SIG_BLOCK, &one, nullptr);
	sethandler(SIGTSTP, onstop);
	if (lookupgroup != 0)
		kill(-static_cast<pid_t>(lookupgroup), SIGCONT);
	errno = saved;
}

/* only there to wake the wait for a command */
static void onchild(int /*sig*/)
{
}

/* Installs a handler for sig unless the tool was started with sig ignored. */
static void handle(int sig, void (*handler)(int))
{
	struct sigaction old {};

	sigaction(sig, nullptr, &old);
	if (old.sa_handler == SIG_IGN && sig != SIGCHLD)
		return;
	sethandler(sig, handler);
	sigaddset(&caught, sig);
}

void startlookups()
{
	sigemptyset(&caught);
	for (const int sig : endsignals)
		handle(sig, onend);
	handle(SIGTSTP, onstop);
	handle(SIGCHLD, onchild);
	sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

/*
 * Starts "sh -c command" as every command of the tool starts: in a process
 * group of its own, with the signals the tool handles at their defaults
 * and the mask from before they were blocked, and standard input from
 * /dev/null; outfd and errfd, when not -1, become its standard output and
 * standard error.  Returns posix_spawn's result.
 */
static int startshell(const char *command, const sigset_t *oldmask, int outfd, int errfd, pid_t *pid)
{
	char name[] = "sh";
	char flag[] = "-c";
	char *argv[] = {name, flag, const_cast<char *>(command), nullptr};
	posix_spawnattr_t attr;
	posix_spawn_file_actions_t actions;

	posix_spawnattr_init(&attr);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
	posix_spawnattr_setpgroup(&attr, 0);
	posix_spawnattr_setsigdefault(&attr, &caught);
	posix_spawnattr_setsigmask(&attr, oldmask);
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	if (outfd >= 0)
		posix_spawn_file_actions_adddup2(&actions, outfd, STDOUT_FILENO);
	if (errfd >= 0)
		posix_spawn_file_actions_adddup2(&actions, errfd, STDERR_FILENO);
	const int spawned = posix_spawn(pid, "/bin/sh", &actions, &attr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	return spawned;
}

/* The shell's exit code, or 128+N when signal N ended it. */
static int shellstatus(int waitstatus)
{
	if (WIFEXITED(waitstatus))
		return WEXITSTATUS(waitstatus);
	const int sig = WTERMSIG(waitstatus);
	if (sig == SIGINT || sig == SIGQUIT)
		/* the user meant the run, not the one lookup */
		dieby(sig);
	return 128 + sig;
}

/*
 * Returns the shell's exit code, 128+N when it was ended by signal N, and
 * 127 when the shell could not be started at all.
 */
int runcommand(const char *command)
{
	pid_t pid = 0;
	int waitstatus = 0;
	sigset_t oldmask;
	sigset_t waitmask;

	/* from here on the handlers run only inside sigsuspend below */
	sigprocmask(SIG_BLOCK, &caught, &oldmask);
	waitmask = oldmask;
	sigdelset(&waitmask, SIGCHLD);

	if (startshell(command, &oldmask, -1, -1, &pid) != 0) {
		sigprocmask(SIG_SETMASK, &oldmask, nullptr);
		return 127;
	}

	lookupgroup = pid;
	for (;;) {
		const pid_t done = waitpid(pid, &waitstatus, WNOHANG);
		if (done == pid)
			break;
		if (done < 0 && errno != EINTR) {
			lookupgroup = 0;
			sigprocmask(SIG_SETMASK, &oldmask, nullptr);
			return 127;
		}
		sigsuspend(&waitmask);
	}
	lookupgroup = 0;

	if (endsignal != 0)
		dieby(endsignal);
	sigprocmask(SIG_SETMASK, &oldmask, nullptr);
	return shellstatus(waitstatus);
}

/* Appends n bytes to into; false when they do not fit in batchlimit or in memory. */
static bool keep(capture *into, const char *bytes, size_t n)
{
	if (into->len + n > batchlimit)
		return false;
	if (into->len + n > into->cap) {
		size_t cap = into->cap > 0 ? into->cap : 65536;
		while (cap < into->len + n)
			cap *= 2;
		void *grown = realloc(into->data, cap);
		if (grown == nullptr)
			return false;
		into->data = static_cast<char *>(grown);
		into->cap = cap;
	}
	memcpy(into->data + into->len, bytes, n);
	into->len += n;
	return true;
}

/* Takes what is in fd now into into; returns false at its end or on an error. */
static bool drain(int fd, capture *into, bool *toolong)
{
	char buf[8192];

	for (;;) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			/* a host that answers without end fills no memory: the block is swept per lookup */
			if (!keep(into, buf, static_cast<size_t>(n)))
				*toolong = true;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		return n < 0 && errno == EAGAIN;
	}
}

/*
 * Runs a batch's command line as runcommand runs a lookup's (the same
 * process group, signals and standard input), with its standard output
 * collected in out and its standard error in err, each through a pipe
 * read as it comes, so that no write of the command's can fail unseen.
 * toolong is set when either held more than batchlimit.  Returns what
 * runcommand returns; a signal that ends the run ends it here, as there.
 */
int runbatch(const char *command, capture *out, capture *err, bool *toolong)
{
	pid_t pid = 0;
	int waitstatus = 0;
	int outpipe[2];
	int errpipe[2];
	sigset_t oldmask;
	sigset_t waitmask;

	if (pipe2(outpipe, O_CLOEXEC) != 0)
		return 127;
	if (pipe2(errpipe, O_CLOEXEC) != 0) {
		close(outpipe[0]);
		close(outpipe[1]);
		return 127;
	}
	sigprocmask(SIG_BLOCK, &caught, &oldmask);
	waitmask = oldmask;
	sigdelset(&waitmask, SIGCHLD);

	const int spawned = startshell(command, &oldmask, outpipe[1], errpipe[1], &pid);
	close(outpipe[1]);
	close(errpipe[1]);
	fcntl(outpipe[0], F_SETFL, O_NONBLOCK);
	fcntl(errpipe[0], F_SETFL, O_NONBLOCK);
	if (spawned != 0) {
		close(outpipe[0]);
		close(errpipe[0]);
		sigprocmask(SIG_SETMASK, &oldmask, nullptr);
		return 127;
	}

	/* the pipes are read until the command is gone; what a process it left behind writes later is not its */
	lookupgroup = pid;
	struct pollfd fds[2] = {{outpipe[0], POLLIN, 0}, {errpipe[0], POLLIN, 0}};
	capture *into[2] = {out, err};
	for (;;) {
		const pid_t done = waitpid(pid, &waitstatus, WNOHANG);
		if (done == pid)
			break;
		if (done < 0 && errno != EINTR) {
			lookupgroup = 0;
			close(outpipe[0]);
			close(errpipe[0]);
			sigprocmask(SIG_SETMASK, &oldmask, nullptr);
			return 127;
		}
		if (fds[0].fd < 0 && fds[1].fd < 0) {
			sigsuspend(&waitmask);
			continue;
		}
		if (ppoll(fds, 2, nullptr, &waitmask) < 0)
			continue;
		for (int i = 0; i < 2; i++)
			if (fds[i].fd >= 0 && fds[i].revents != 0 && !drain(fds[i].fd, into[i], toolong))
				fds[i].fd = -1;
	}
	lookupgroup = 0;
	drain(outpipe[0], out, toolong);
	drain(errpipe[0], err, toolong);
	close(outpipe[0]);
	close(errpipe[0]);

	if (endsignal != 0)
		dieby(endsignal);
	sigprocmask(SIG_SETMASK, &oldmask, nullptr);
	return shellstatus(waitstatus);
}
