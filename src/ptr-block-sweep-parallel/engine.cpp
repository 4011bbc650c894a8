/*
 * The engine, GNU parallel, and the signals.  Each run of the engine has a
 * process group of its own, and ends when the program does
 * (PR_SET_PDEATHSIG): a signal from the terminal reaches the program
 * alone, which passes SIGTERM to GNU parallel, the one signal on which it
 * ends every job, waits for it, puts the finished
 * blocks in place and then ends by the signal that came.  Ctrl-Z stops
 * the engine's group (so that no lookup goes on while the operator thinks
 * the sweep paused), then the program; fg continues both.  A job on a
 * remote host cannot be stopped through ssh: it ends its block, and
 * starts no other.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common.h"
#include "listjudge.h"
#include "parallel.h"

static volatile sig_atomic_t enginegroup = 0; /* the running engine's process group, 0 between runs */
static pid_t enginepid = 0;
static const int endsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static bool ignored[NSIG];                    /* ignored when the program started: so they stay, in the engine too */

static void onendsignal(int s)
{
	if (sig == 0)
		sig = s;
	/* a check of the list that waits on a FIFO nobody writes to ends as well */
	if (judgepid != 0)
		kill(static_cast<pid_t>(judgepid), SIGTERM);
	/*
	 * GNU parallel alone, the group's leader: it ends every job by its own
	 * sequence and still brings back what a host has finished, which a
	 * SIGTERM to its whole group would cut short (rsync among them)
	 */
	if (enginegroup != 0) {
		kill(static_cast<pid_t>(enginegroup), SIGTERM);
		/* a stopped engine would hold the signal, and the run with it */
		killpg(static_cast<pid_t>(enginegroup), SIGCONT);
	}
}

static void onstopsignal(int /*s*/)
{
	const int saved = errno;
	if (enginegroup != 0)
		killpg(static_cast<pid_t>(enginegroup), SIGSTOP);
	kill(getpid(), SIGSTOP);
	if (enginegroup != 0)
		killpg(static_cast<pid_t>(enginegroup), SIGCONT);
	errno = saved;
}

static void oncontsignal(int /*s*/)
{
	const int saved = errno;
	if (enginegroup != 0)
		killpg(static_cast<pid_t>(enginegroup), SIGCONT);
	errno = saved;
}

static void catchsignal(int s, void (*handler)(int))
{
	struct sigaction action {};
	struct sigaction old {};

	sigaction(s, nullptr, &old);
	ignored[s] = old.sa_handler == SIG_IGN;
	if (ignored[s])
		return;
	action.sa_handler = handler;
	sigfillset(&action.sa_mask);
	sigaction(s, &action, nullptr);
}

void handlesignals()
{
	for (const int s : endsignals)
		catchsignal(s, onendsignal);
	catchsignal(SIGTSTP, onstopsignal);
	catchsignal(SIGCONT, oncontsignal);
	sigset_t mask;
	sigemptyset(&mask);
	for (const int s : endsignals)
		sigaddset(&mask, s);
	sigaddset(&mask, SIGTSTP);
	sigaddset(&mask, SIGCONT);
	sigaddset(&mask, SIGCHLD);
	sigprocmask(SIG_UNBLOCK, &mask, nullptr);
}

/* the engine started with these outputs; its pid, or -1 */
static pid_t spawnengine(const std::vector<std::string> &args, int outfd, int errfd)
{
	std::vector<std::string> words = {"parallel", "--plain", "--will-cite", "--tmpdir", enginetmp};
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv(words.size() + 1, nullptr);
	std::transform(words.begin(), words.end(), argv.begin(), [](std::string &w) { return w.data(); });
	const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return -1;
	const pid_t parent = getpid();
	sigset_t all;
	sigset_t before;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &before);
	const pid_t pid = fork();
	if (pid == 0) {
		/* the signals as the program found them, the engine in a group of its own */
		for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGPIPE, SIGCHLD})
			if (!ignored[s])
				signal(s, SIG_DFL);
		setpgid(0, 0);
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != parent)
			_exit(127);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		/* it works in the run directory, as the jobs here start there */
		if (fchdir(runfd) != 0)
			_exit(127);
		dup2(in, STDIN_FILENO);
		if (outfd >= 0)
			dup2(outfd, STDOUT_FILENO);
		if (errfd >= 0)
			dup2(errfd, STDERR_FILENO);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	if (pid > 0) {
		setpgid(pid, pid);
		enginepid = pid;
		enginegroup = pid;
	}
	sigprocmask(SIG_SETMASK, &before, nullptr);
	close(in);
	/* a signal that came just before, unless this is the run's end */
	if (pid > 0 && sig != 0 && !ending)
		kill(pid, SIGTERM);
	return pid > 0 ? pid : -1;
}

/* waits for the engine: its exit status, 128+N for signal N */
static int reapengine(bool block)
{
	int status = 0;
	for (;;) {
		const pid_t reaped = waitpid(enginepid, &status, block ? 0 : WNOHANG);
		if (reaped == 0)
			return -2;
		if (reaped < 0 && errno == EINTR)
			continue;
		enginegroup = 0;
		enginepid = 0;
		if (reaped < 0)
			return -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
}

void stopengine()
{
	if (enginepid <= 0)
		return;
	killpg(enginepid, SIGTERM);
	killpg(enginepid, SIGCONT);
	reapengine(true);
}

/* the run directory's file name for an output of the engine's, made anew; /dev/null for none */
static int outputfile(const std::string &name)
{
	if (name.empty())
		return open("/dev/null", O_WRONLY | O_CLOEXEC);
	return freshrun(name);
}

int runengine(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
	const int outfd = outputfile(out);
	const int errfd = outputfile(err);
	pid_t pid = -1;
	if (outfd >= 0 && errfd >= 0)
		pid = spawnengine(args, outfd, errfd);
	if (outfd >= 0)
		close(outfd);
	if (errfd >= 0)
		close(errfd);
	return pid < 0 ? -1 : reapengine(true);
}

/* what an output of the engine's brought, escaped a line at a time */
struct stream {
	int fd;
	int to;
	std::string prefix;
	std::string pending;
	bool failed;
};

static void emit(stream &s, bool all)
{
	size_t end = all ? s.pending.size() : s.pending.rfind('\n');
	if (end == std::string::npos || (end == 0 && !all))
		return;
	if (!all)
		end++;
	const std::string text = escape(std::string_view(s.pending).substr(0, end), s.prefix);
	s.pending.erase(0, end);
	if (s.failed || text.empty())
		return;
	if (!writeall(s.to, text.data(), text.size())) {
		s.failed = true;
		if (s.to == STDOUT_FILENO)
			outerror = strerror(errno != 0 ? errno : EIO);
	}
}

/* what is in s now; false at its end */
static bool takeoutput(stream &s)
{
	char buf[65536];
	for (;;) {
		const ssize_t n = read(s.fd, buf, sizeof buf);
		if (n > 0) {
			s.pending.append(buf, static_cast<size_t>(n));
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		emit(s, n == 0);
		return n < 0 && errno == EAGAIN;
	}
}

static long long monotonicms()
{
	struct timespec now {};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int sweep(const std::vector<std::string> &args)
{
	int outpipe[2];
	int errpipe[2];
	if (pipe2(outpipe, O_CLOEXEC) != 0 || pipe2(errpipe, O_CLOEXEC) != 0)
		nowrite(strerror(errno));
	const pid_t pid = spawnengine(args, outpipe[1], errpipe[1]);
	close(outpipe[1]);
	close(errpipe[1]);
	fcntl(outpipe[0], F_SETFL, O_NONBLOCK);
	fcntl(errpipe[0], F_SETFL, O_NONBLOCK);
	const bool clear = progress && isatty(STDOUT_FILENO) == 1;
	stream streams[2] = {{outpipe[0], STDOUT_FILENO, clear ? "\r\033[K" : "", "", false},
	                     {errpipe[0], STDERR_FILENO, "", "", false}};
	int status = pid < 0 ? -1 : -2;
	long long shown = 0;
	bool open[2] = {true, true};
	for (;;) {
		struct pollfd fds[2] = {{open[0] ? streams[0].fd : -1, POLLIN, 0}, {open[1] ? streams[1].fd : -1, POLLIN, 0}};
		const int ready = (open[0] || open[1]) ? poll(fds, 2, 200) : 0;
		if (!open[0] && !open[1] && status == -2) {
			/* no output left to read: a pause that starts nothing */
			struct timespec pause = {0, 200000000};
			nanosleep(&pause, nullptr);
		}
		for (int i = 0; i < 2; i++)
			if (open[i] && fds[i].revents != 0 && !takeoutput(streams[i]))
				open[i] = false;
		if (status == -2)
			status = reapengine(false);
		settleblocks(false);
		if (progress && monotonicms() - shown >= 1000) {
			showprogress();
			shown = monotonicms();
		}
		/* its end is the end of its outputs; what a process it left behind keeps open is not waited for */
		if (status != -2 && ((!open[0] && !open[1]) || ready == 0))
			break;
	}
	for (int i = 0; i < 2; i++) {
		if (open[i])
			takeoutput(streams[i]);
		emit(streams[i], true);
		close(streams[i].fd);
	}
	if (progress)
		endprogress();
	return status;
}

void engineenv()
{
	std::vector<std::string> drop;
	for (char **e = environ; *e != nullptr; e++) {
		const std::string entry(*e);
		const std::string name = entry.substr(0, entry.find('='));
		if (name.compare(0, 8, "PARALLEL") == 0 || name.compare(0, 8, "parallel") == 0 || name.compare(0, 5, "PBSP_") == 0)
			drop.push_back(name);
	}
	for (const std::string &name : drop)
		unsetenv(name.c_str());
	setenv("PARALLEL_SHELL", "/bin/sh", 1);
	setenv("PARALLEL_RSYNC_OPTS", "-rqzR", 1);
}
