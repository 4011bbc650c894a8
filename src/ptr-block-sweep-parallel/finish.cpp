/*
 * The run's end, however it comes: the engine directory goes, a run that
 * never got past its list check (or one whose every block was swept)
 * leaves nothing of its run directory behind, the status file is written,
 * and the program ends by the signal that ended the run, if one did.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common.h"
#include "parallel.h"

void note(const std::string &text)
{
	const std::string line = std::string(progname) + ": " + text + "\n";
	lastnote = text;
	writeall(STDERR_FILENO, line.data(), line.size());
}

void nowrite(const std::string &why)
{
	note(std::string("cannot write in ") + rundir + " in " + here + ": " + why);
	finish(3);
}

long long tenths()
{
	struct timespec now {};
	clock_gettime(CLOCK_MONOTONIC, &now);
	const long long us = (static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000) - startedus;
	return us / 100000;
}

void summary(long nblocks, long swept, long stopped, long failed, long names)
{
	const long long t = tenths();
	char line[512];
	snprintf(line, sizeof line, "%s: %ld blocks, %ld swept, %ld stopped, %ld failed, %ld left, %ld names found, %lld.%lld s\n",
	         progname, nblocks, swept, stopped, failed, nblocks - swept - stopped - failed, names, t / 10, t % 10);
	counts.blocks = nblocks;
	counts.swept = swept;
	counts.stopped = stopped;
	counts.failed = failed;
	counts.names = names;
	counts.summed = true;
	counts.tenths = t;
	writeall(STDERR_FILENO, line, strlen(line));
}

/* a signal that cannot kill us after all still must not look like success */
[[noreturn]] static void endbysignal(int s)
{
	sigset_t one;

	if (s == SIGQUIT) {
		/* a core is no use to anyone */
		struct rlimit none {};
		setrlimit(RLIMIT_CORE, &none);
	}
	signal(s, SIG_DFL);
	sigemptyset(&one);
	sigaddset(&one, s);
	sigprocmask(SIG_UNBLOCK, &one, nullptr);
	kill(getpid(), s);
	_exit(128 + s);
}

void finish(int status)
{
	stopengine();
	if (inrun) {
		if (!engine.empty())
			removerun(engine);
		if (discard) {
			emptyrun();
			/* by its name only while the name is still this directory's */
			struct stat byfd {};
			struct stat byname {};
			if (fstat(runfd, &byfd) == 0 && fstatat(herefd, rundir, &byname, AT_SYMLINK_NOFOLLOW) == 0 &&
			    S_ISDIR(byname.st_mode) && byfd.st_dev == byname.st_dev && byfd.st_ino == byname.st_ino)
				unlinkat(herefd, rundir, AT_REMOVEDIR);
		}
	}
	const int s = sig;
	status = writestatus(s != 0 ? 128 + s : status);
	if (s != 0)
		endbysignal(s);
	exit(status);
}
