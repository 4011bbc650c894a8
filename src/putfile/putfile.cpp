/*
 * putfile DIR NAME MODE: standard input into DIR/NAME, whole or not at
 * all, with the mode MODE (octal); the file that was there stays as it was
 * when anything fails.  putfile --read DIR NAME: the first 64 KiB of
 * DIR/NAME on standard output when it is a regular file of this user's,
 * nothing when it is anything else.  An internal command of
 * ptr-block-sweep-nightly, for its state directory and for the metrics
 * directory that others write too.  Exit status 0; 1 with one line on
 * standard error when it failed; 2 for a wrong command line.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common.h"
#include "putfile.h"

const char *progname = "putfile";

static const char usagetext[] =
	"Usage: putfile DIR NAME MODE\n"
	"       putfile --read DIR NAME\n"
	"  Writes standard input into DIR/NAME with the octal MODE, whole or not at all;\n"
	"  --read prints DIR/NAME when it is a regular file of this user's.\n";

[[noreturn]] static void failed(const std::string &what, const std::string &why)
{
	fprintf(stderr, "%s: %s: %s\n", progname, what.c_str(), why.c_str());
	exit(1);
}

/* a name of the directory's own: no path, and not one of its two links */
static bool plainname(const char *name)
{
	const size_t len = strlen(name);

	return len > 0 && len <= 200 && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

/* MODE: one to four octal digits, no set-ID or sticky bit */
static bool parsemode(const char *text, mode_t &mode)
{
	const size_t len = strlen(text);
	unsigned long value = 0;

	if (len == 0 || len > 4)
		return false;
	for (size_t i = 0; i < len; i++) {
		if (text[i] < '0' || text[i] > '7')
			return false;
		value = value * 8 + static_cast<unsigned long>(text[i] - '0');
	}
	if (value > 0777)
		return false;
	mode = static_cast<mode_t>(value);
	return true;
}

int main(int argc, char *argv[])
{
	std::string why;
	mode_t mode = 0;
	const bool reading = argc > 1 && strcmp(argv[1], "--read") == 0;
	const int first = reading ? 2 : 1;

	if (argc - first != (reading ? 2 : 3))
		usageerror("wrong number of arguments", usagetext);
	const char *dir = argv[first];
	const char *name = argv[first + 1];
	if (!plainname(name))
		usageerror("NAME must be a file's name in DIR", usagetext);
	if (!reading && !parsemode(argv[first + 2], mode))
		usageerror("MODE must be an octal mode, 0 to 777", usagetext);
	const std::string path = std::string(dir) + "/" + name;

	const int dirfd = opendirectory(dir, why);
	if (dirfd < 0)
		failed(std::string(reading ? "cannot read " : "cannot write ") + path, why);
	if (reading) {
		if (readown(dirfd, name, 65536, why) != 0)
			failed("cannot read " + path, why);
	} else if (putfile(dirfd, name, mode, why) != 0) {
		failed("cannot write " + path, why);
	}
	close(dirfd);
	return 0;
}
