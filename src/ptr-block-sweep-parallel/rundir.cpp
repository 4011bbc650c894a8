/*
 * The run directory: this user's alone, or not used at all.  GNU
 * parallel's caches hold code that it runs, and the records and the
 * blocks' directories decide what is put in place, so one that another
 * user could have made or written, or a link to anywhere, is refused
 * before anything is read from it.  It is opened once and locked for this
 * run (a second run in the same directory would share it), and every file
 * in it is then reached through that descriptor: a name in the current
 * directory that changes later changes nothing here.
 */
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "parallel.h"

/* the run directory is not used: why */
[[noreturn]] static void refuserundir(const char *why)
{
	note(std::string(rundir) + " in " + here + " " + why + ": a run directory must be a directory of this user's alone");
	finish(3);
}

/* one try at the run directory: its descriptor, locked, or -1 when it was replaced meanwhile */
static int tryrundir()
{
	struct stat st {};

	if (fstatat(herefd, rundir, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
		refuserundir("is a symbolic link");
	const bool made = mkdirat(herefd, rundir, 0700) == 0;
	if (!made && fstatat(herefd, rundir, &st, AT_SYMLINK_NOFOLLOW) != 0) {
		note(std::string("cannot make ") + rundir + " in " + here + ": the current directory must be writable");
		finish(3);
	}
	const int fd = openat(herefd, rundir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
	if (fd < 0) {
		if (fstatat(herefd, rundir, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
			refuserundir("is a symbolic link");
		if (fstatat(herefd, rundir, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
			refuserundir("is not a directory");
		refuserundir("cannot be entered");
	}
	if (fstat(fd, &st) != 0)
		refuserundir("cannot be looked at");
	if (!S_ISDIR(st.st_mode))
		refuserundir("is not a directory");
	if (made)
		fchmod(fd, 0700);
	if (faccessat(fd, ".", X_OK, AT_EACCESS) != 0)
		refuserundir("cannot be entered");
	if (st.st_uid != geteuid())
		refuserundir("belongs to another user");
	if (made && fstat(fd, &st) != 0)
		refuserundir("cannot be looked at");
	if ((st.st_mode & 022) != 0)
		refuserundir("can be written by others than its owner");
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		note(std::string("another run is using ") + rundir + " in " + here);
		finish(3);
	}
	/* the run that held it may have removed it in the meantime */
	struct stat now {};
	if (fstatat(herefd, rundir, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) && now.st_dev == st.st_dev &&
	    now.st_ino == st.st_ino)
		return fd;
	close(fd);
	return -1;
}

void openrundir()
{
	for (int i = 0; i < 3 && runfd < 0; i++)
		runfd = tryrundir();
	if (runfd < 0) {
		note(std::string("cannot lock ") + rundir + " in " + here);
		finish(3);
	}
	runpath = "/proc/self/fd/" + std::to_string(runfd);
	inrun = true;
	/* the current directory must take new files: a name made here alone, never one that could be a link */
	std::string probe = std::string(".") + progname + ".";
	probe += randomhex(5);
	const int fd = openat(herefd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0 || unlinkat(herefd, probe.c_str(), 0) != 0) {
		if (fd >= 0)
			close(fd);
		note("the current directory " + here + " is not writable");
		finish(3);
	}
	close(fd);
}

std::string randomhex(size_t bytes)
{
	static const char hex[] = "0123456789abcdef";
	unsigned char raw[32] = {};
	std::string text;

	const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd >= 0) {
		if (read(fd, raw, bytes) < 0)
			memset(raw, 0, sizeof raw);
		close(fd);
	}
	for (size_t i = 0; i < bytes && i < sizeof raw; i++) {
		text += hex[raw[i] >> 4];
		text += hex[raw[i] & 15];
	}
	return text;
}

bool readat(int dirfd, const std::string &name, size_t limit, std::string &text, mode_t *mode)
{
	text.clear();
	const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st {};
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > limit) {
		close(fd);
		return false;
	}
	if (mode != nullptr)
		*mode = st.st_mode;
	char buf[65536];
	for (;;) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			close(fd);
			return n == 0;
		}
		if (text.size() + static_cast<size_t>(n) > limit) {
			close(fd);
			return false;
		}
		text.append(buf, static_cast<size_t>(n));
	}
}

bool readrun(const std::string &name, size_t limit, std::string &text)
{
	return readat(runfd, name, limit, text);
}

/* text as the whole of name in the run directory, made anew or emptied first; 0 or the error */
/*
 * A file of the run directory made anew: whatever stands at its name (a
 * link, a FIFO, a directory: never the program's own) goes first, so that
 * nothing is written through it and no open waits for a reader.  The run
 * directory is this user's alone and locked, so the name stays the new file's.
 */
int freshrun(const std::string &name)
{
	if (inrundir(name))
		removeat(runfd, name);
	return openat(runfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int writerun(const std::string &name, const std::string &text, bool append)
{
	/* a record appended to was read as a regular file of the run's already */
	const int fd = append ? openat(runfd, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
	                      : freshrun(name);
	if (fd < 0)
		return errno;
	int failed = writeall(fd, text.data(), text.size()) ? 0 : (errno != 0 ? errno : EIO);
	if (close(fd) != 0 && failed == 0)
		failed = errno;
	return failed;
}

void putrun(const std::string &name, const std::string &text)
{
	const int failed = writerun(name, text, false);
	if (failed != 0)
		nowrite(strerror(failed));
}

bool inrundir(const std::string &name)
{
	struct stat st {};
	return fstatat(runfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isdirat(int dirfd, const std::string &name)
{
	struct stat st {};
	return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool isfileat(int dirfd, const std::string &name)
{
	struct stat st {};
	return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> entriesat(int dirfd)
{
	std::vector<std::string> names;
	const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return names;
	DIR *dir = fdopendir(fd);
	if (dir == nullptr) {
		close(fd);
		return names;
	}
	while (const struct dirent *e = readdir(dir)) {
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.emplace_back(e->d_name);
	}
	closedir(dir);
	return names;
}

/* what is in the directory dirfd, removed; a link is removed, never followed */
static bool emptydir(int dirfd)
{
	bool whole = true;
	for (const std::string &name : entriesat(dirfd)) {
		if (unlinkat(dirfd, name.c_str(), 0) == 0)
			continue;
		if (errno != EISDIR && errno != EPERM) {
			whole = whole && errno == ENOENT;
			continue;
		}
		const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0) {
			whole = false;
			continue;
		}
		emptydir(fd);
		close(fd);
		if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0)
			whole = false;
	}
	return whole;
}

bool removeat(int dirfd, const std::string &name)
{
	if (unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT)
		return true;
	const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	emptydir(fd);
	close(fd);
	return unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void removerun(const std::string &name)
{
	removeat(runfd, name);
}

bool emptyrun()
{
	return emptydir(runfd);
}

void makeengine()
{
	for (int i = 0; i < 100 && engine.empty(); i++) {
		const std::string name = "engine." + randomhex(5);
		if (mkdirat(runfd, name.c_str(), 0700) == 0)
			engine = name;
		else if (errno != EEXIST)
			nowrite(strerror(errno));
	}
	if (engine.empty())
		nowrite("cannot make an engine directory");
	if (mkdirat(runfd, (engine + "/tmp").c_str(), 0700) != 0)
		nowrite("cannot make " + engine + "/tmp");
	/* the engine and the jobs reach it through the descriptor, never through the run directory's name */
	struct stat byfd {};
	struct stat bypath {};
	const std::string tmp = runpath + "/" + engine + "/tmp";
	if (stat(tmp.c_str(), &byfd) != 0 || fstatat(runfd, (engine + "/tmp").c_str(), &bypath, AT_SYMLINK_NOFOLLOW) != 0 ||
	    byfd.st_dev != bypath.st_dev || byfd.st_ino != bypath.st_ino) {
		note(std::string("cannot reach ") + rundir + " in " + here + " through its descriptor, " + runpath +
		     ": the run needs /proc");
		finish(3);
	}
	enginetmp = tmp;
}
