/*
 * The status file (--status-file FILE): the run's state for machines,
 * KEY=VALUE lines in a fixed order, written whole to a new file beside
 * FILE and renamed onto it, so that a reader sees the old file or the new
 * one, never a part; FILE itself is never followed if it is a link (the
 * rename replaces the link).  A status file that cannot be written turns
 * a status of 0 or 2 into 3, and hides no other.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "parallel.h"

static int statusdirfd = -1;   /* FILE's directory, opened at the start */
static int statusdirerr = 0;   /* why it could not be */
static std::string statusbase; /* FILE's last component */

void openstatusdir()
{
	if (statusfile.empty())
		return;
	const size_t slash = statusfile.rfind('/');
	std::string dir = ".";
	statusbase = statusfile;
	if (slash != std::string::npos) {
		dir = slash == 0 ? "/" : statusfile.substr(0, slash);
		statusbase = statusfile.substr(slash + 1);
	}
	if (herefd < 0 && statusfile[0] != '/') {
		statusdirerr = -1;
		return;
	}
	statusdirfd = openat(herefd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (statusdirfd < 0)
		statusdirerr = errno;
	else if (statusbase.empty() || statusbase == "." || statusbase == "..")
		statusdirerr = EISDIR;
}

static const char *signame(int s)
{
	switch (s) {
	case SIGINT:
		return "INT";
	case SIGTERM:
		return "TERM";
	case SIGHUP:
		return "HUP";
	case SIGQUIT:
		return "QUIT";
	default:
		return nullptr;
	}
}

/* a control byte as \DDD, a backslash as \\: one line */
static std::string oneline(const std::string &text)
{
	std::string to;
	for (const char c : text) {
		const auto u = static_cast<unsigned char>(c);
		if (c == '\\') {
			to += "\\\\";
		} else if (u < 0x20 || u == 0x7f) {
			char digits[8];
			snprintf(digits, sizeof digits, "\\%03u", static_cast<unsigned>(u));
			to += digits;
		} else {
			to += c;
		}
	}
	return to;
}

static std::string statelines(int status)
{
	long swept = counts.swept;
	long stopped = counts.stopped;
	long failed = counts.failed;
	long names = counts.names;
	long long t = counts.tenths;
	if (!counts.summed) {
		swept = stopped = failed = names = 0;
		for (const runblock &b : blocks) {
			swept += b.donestatus == 0 ? 1 : 0;
			stopped += b.donestatus == 2 ? 1 : 0;
			failed += b.donestatus < 0 && (b.bad || b.large || b.unplaced) ? 1 : 0;
			names += b.donestatus >= 0 ? b.names : 0;
		}
		t = tenths();
	}
	const long nblocks = static_cast<long>(blocks.size());
	std::string text = "status=" + std::to_string(status) + "\n";
	text += "blocks=" + std::to_string(nblocks) + "\n";
	text += "swept=" + std::to_string(swept) + "\n";
	text += "stopped=" + std::to_string(stopped) + "\n";
	text += "failed=" + std::to_string(failed) + "\n";
	text += "left=" + std::to_string(nblocks - swept - stopped - failed) + "\n";
	text += "names=" + std::to_string(names) + "\n";
	text += "seconds=" + std::to_string(t / 10) + "." + std::to_string(t % 10) + "\n";
	if (status > 128 && signame(status - 128) != nullptr)
		text += std::string("signal=") + signame(status - 128) + "\n";
	if ((status == 1 || (status == 3 && !pastchecks)) && !cause.empty()) {
		text += "cause=" + oneline(cause) + "\n";
		if (status == 1 && refused)
			text += "refused=yes\n";
	}
	return text;
}

/* the status file written: 0, or the error that kept it from being */
static int putstatus(const std::string &text)
{
	if (statusdirfd < 0 || statusdirerr != 0)
		return statusdirerr != 0 ? statusdirerr : EBADF;
	std::string temp;
	int fd = -1;
	for (int i = 0; i < 100 && fd < 0; i++) {
		temp = "." + statusbase + "." + randomhex(3);
		fd = openat(statusdirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
		if (fd < 0 && errno != EEXIST)
			return errno;
	}
	if (fd < 0)
		return EEXIST;
	int failed = writeall(fd, text.data(), text.size()) ? 0 : (errno != 0 ? errno : EIO);
	if (close(fd) != 0 && failed == 0)
		failed = errno;
	if (failed == 0 && renameat(statusdirfd, temp.c_str(), statusdirfd, statusbase.c_str()) != 0)
		failed = errno;
	if (failed != 0)
		unlinkat(statusdirfd, temp.c_str(), 0);
	return failed;
}

int writestatus(int status)
{
	if (statusfile.empty())
		return status;
	/* the cause is the last thing the program said, for a run that ended before its blocks */
	if (cause.empty() && !refused)
		cause = lastnote;
	const int failed = putstatus(statelines(status));
	if (failed == 0)
		return status;
	note("cannot write the status file " + statusfile + ": " +
	     (failed < 0 ? "the directory it was started in cannot be opened" : strerror(failed)));
	return status == 0 || status == 2 ? 3 : status;
}
