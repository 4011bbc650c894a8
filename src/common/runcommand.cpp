/*
 * Starting programs (runcommand.h says how and why), and the passing of
 * signals on to the command in progress, in a program that asks for it.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runcommand.h"

/* the signals that end the run, and with it the lookup in progress */
static const int endsignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

static volatile sig_atomic_t lookupgroup = 0; /* process group of the running command, 0 between commands */
static volatile sig_atomic_t endsignal = 0;   /* the signal that ends the run once the command is gone */
static sigset_t caught;                       /* the signals the program handles, blocked around each command */
static bool passing = false;                  /* passsignals was called: each command has a process group of its own */
static void (*lastwords)() = nullptr;         /* what the program does before it dies by a signal */
static sigset_t before;                       /* the mask from before caught was blocked, while a command runs */

[[noreturn]] static void dieby(int sig)
{
	sigset_t one;

	if (lastwords != nullptr)
		lastwords();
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

void passsignals(void (*beforedying)())
{
	lastwords = beforedying;
	passing = true;
	sigemptyset(&caught);
	for (const int sig : endsignals)
		handle(sig, onend);
	handle(SIGTSTP, onstop);
	handle(SIGCHLD, onchild);
	sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

/*
 * Starts file (found on PATH when search) as every command starts: with
 * the signals the program handles blocked until it is waited for; in a
 * program that passes signals, in a process group of its own, with those
 * signals at their defaults and the mask from before they were blocked;
 * standard input from /dev/null; outfd and errfd, when not -1, its
 * standard output and standard error.  Returns posix_spawn's result; on
 * an error the mask is as it was.
 */
static int spawn(const char *file, bool search, char *const argv[], int outfd, int errfd, pid_t *pid)
{
	posix_spawnattr_t attr;
	posix_spawn_file_actions_t actions;

	/* a program that handles none has none to block */
	sigprocmask(SIG_BLOCK, passing ? &caught : nullptr, &before);
	posix_spawnattr_init(&attr);
	if (passing) {
		posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
		posix_spawnattr_setpgroup(&attr, 0);
		posix_spawnattr_setsigdefault(&attr, &caught);
		posix_spawnattr_setsigmask(&attr, &before);
	}
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	if (outfd >= 0)
		posix_spawn_file_actions_adddup2(&actions, outfd, STDOUT_FILENO);
	if (errfd >= 0)
		posix_spawn_file_actions_adddup2(&actions, errfd, STDERR_FILENO);
	const int spawned = search ? posix_spawnp(pid, file, &actions, &attr, argv, environ)
	                           : posix_spawn(pid, file, &actions, &attr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	if (spawned != 0)
		sigprocmask(SIG_SETMASK, &before, nullptr);
	else if (passing)
		lookupgroup = *pid;
	return spawned;
}

static int startshell(const char *command, int outfd, int errfd, pid_t *pid)
{
	char name[] = "sh";
	char flag[] = "-c";
	char *argv[] = {name, flag, const_cast<char *>(command), nullptr};

	return spawn("/bin/sh", false, argv, outfd, errfd, pid);
}

/*
 * The end of a command's wait: once it is reaped, a signal that came
 * meanwhile ends the program, now that the command is gone; then the mask
 * is as it was.
 */
static void endwait(bool reaped)
{
	lookupgroup = 0;
	if (reaped && endsignal != 0)
		dieby(endsignal);
	sigprocmask(SIG_SETMASK, &before, nullptr);
}

/*
 * Waits for pid.  A program that passes signals waits in sigsuspend, the
 * only place its handlers run while the command's process group is sure
 * to exist (the command is not yet reaped).  0, or the error of waitpid.
 */
static int reap(pid_t pid, int *waitstatus)
{
	sigset_t waitmask = before;

	sigdelset(&waitmask, SIGCHLD);
	for (;;) {
		const pid_t done = waitpid(pid, waitstatus, passing ? WNOHANG : 0);
		if (done == pid)
			return 0;
		if (done < 0 && errno != EINTR)
			return errno;
		if (passing)
			sigsuspend(&waitmask);
	}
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

int runcommand(const char *command)
{
	pid_t pid = 0;
	int waitstatus = 0;

	if (startshell(command, -1, -1, &pid) != 0)
		return 127;
	const int failed = reap(pid, &waitstatus);
	endwait(failed == 0);
	return failed != 0 ? 127 : shellstatus(waitstatus);
}

/*
 * A file found on PATH that is no executable format (a wrapper without a
 * #! line) runs as a shell script, as execvp(3) runs it: through the shell,
 * which finds it on PATH the same way and takes it for a script.
 */
int startprogram(const char *const argv[], int outfd, int errfd, pid_t *pid)
{
	const int spawned = spawn(argv[0], true, const_cast<char *const *>(argv), outfd, errfd, pid);
	if (spawned != ENOEXEC)
		return spawned;
	std::vector<char *> shell = {const_cast<char *>("sh"), const_cast<char *>("-c"),
	                             const_cast<char *>("exec \"$0\" \"$@\"")};
	for (size_t i = 0; argv[i] != nullptr; i++)
		shell.push_back(const_cast<char *>(argv[i]));
	shell.push_back(nullptr);
	return spawn("/bin/sh", false, shell.data(), outfd, errfd, pid);
}

int waitprogram(pid_t pid, int *waitstatus)
{
	const int failed = reap(pid, waitstatus);
	endwait(failed == 0);
	return failed;
}

/* Appends n bytes to into; false when they do not fit in limit or in memory. */
static bool keep(capture *into, const char *bytes, size_t n, size_t limit)
{
	if (into->len + n > limit)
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
static bool drain(int fd, capture *into, size_t limit, bool *toolong)
{
	char buf[8192];

	for (;;) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			/* a host that answers without end fills no memory: the block is swept per lookup */
			if (!keep(into, buf, static_cast<size_t>(n), limit))
				*toolong = true;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		return n < 0 && errno == EAGAIN;
	}
}

/* the pipes are read until the command is gone; what a process it left behind writes later is not its */
/* runcaptured's and runcapturedprogram's: the command line through the shell, or argv with none */
static int capturerun(const char *command, const char *const argv[], capture *out, capture *err, size_t limit, bool *toolong)
{
	pid_t pid = 0;
	int waitstatus = 0;
	int outpipe[2];
	int errpipe[2];

	if (pipe2(outpipe, O_CLOEXEC) != 0)
		return 127;
	if (pipe2(errpipe, O_CLOEXEC) != 0) {
		close(outpipe[0]);
		close(outpipe[1]);
		return 127;
	}
	const int spawned = command != nullptr ? startshell(command, outpipe[1], errpipe[1], &pid)
	                                       : startprogram(argv, outpipe[1], errpipe[1], &pid);
	close(outpipe[1]);
	close(errpipe[1]);
	fcntl(outpipe[0], F_SETFL, O_NONBLOCK);
	fcntl(errpipe[0], F_SETFL, O_NONBLOCK);
	if (spawned != 0) {
		close(outpipe[0]);
		close(errpipe[0]);
		return 127;
	}

	sigset_t waitmask = before;
	sigdelset(&waitmask, SIGCHLD);
	int failed = 0;
	struct pollfd fds[2] = {{outpipe[0], POLLIN, 0}, {errpipe[0], POLLIN, 0}};
	capture *into[2] = {out, err};
	for (;;) {
		const pid_t done = waitpid(pid, &waitstatus, WNOHANG);
		if (done == pid)
			break;
		if (done < 0 && errno != EINTR) {
			failed = errno;
			break;
		}
		if (fds[0].fd < 0 && fds[1].fd < 0) {
			failed = reap(pid, &waitstatus);
			break;
		}
		if (ppoll(fds, 2, nullptr, &waitmask) < 0)
			continue;
		for (int i = 0; i < 2; i++)
			if (fds[i].fd >= 0 && fds[i].revents != 0 && !drain(fds[i].fd, into[i], limit, toolong))
				fds[i].fd = -1;
	}
	if (failed == 0) {
		drain(outpipe[0], out, limit, toolong);
		drain(errpipe[0], err, limit, toolong);
	}
	close(outpipe[0]);
	close(errpipe[0]);
	endwait(failed == 0);
	return failed != 0 ? 127 : shellstatus(waitstatus);
}

int runcaptured(const char *command, capture *out, capture *err, size_t limit, bool *toolong)
{
	return capturerun(command, nullptr, out, err, limit, toolong);
}

int runcapturedprogram(const char *const argv[], capture *out, capture *err, size_t limit, bool *toolong)
{
	return capturerun(nullptr, argv, out, err, limit, toolong);
}
