/*
 * The command line of ptr-block-sweep-diff, ptr-block-sweep-confirm and
 * ptr-block-sweep-blocks, as GNU tools take theirs: the options wherever
 * they stand before "--"; --help and --version answer on standard output
 * and end the program, --json and --json-fd=N (for a program that takes
 * them) say so, any
 * other argument that starts with '-' (but '-' alone) is an unknown
 * option: one line naming it, then the usage, on standard error, status 2,
 * the way every command of the project says its command line is wrong.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include "common.h"

/* N of --json-fd=N: digits alone, a descriptor open for writing */
static int jsonfdof(const char *arg, const char *usagetext)
{
	const char *n = arg + strlen("--json-fd=");
	int fd = 0;
	int flags = 0;

	for (const char *c = n; *c != '\0' || c == n; c++) {
		if (!digit(*c) || c - n >= 4)
			usageerror(std::string("--json-fd needs a file descriptor's number: ") + arg, usagetext);
		fd = fd * 10 + (*c - '0');
	}
	if ((flags = fcntl(fd, F_GETFL)) < 0 || (flags & O_ACCMODE) == O_RDONLY)
		usageerror(std::string("--json-fd needs a file descriptor open for writing: ") + arg, usagetext);
	return fd;
}

std::vector<const char *> operands(int argc, char *argv[], const char *usagetext, bool *json, int *jsonfd)
{
	std::vector<const char *> found;
	bool more = true;

	for (int i = 1; i < argc; i++) {
		if (more && strcmp(argv[i], "--") == 0) {
			more = false;
		} else if (more && strcmp(argv[i], "--help") == 0) {
			fputs(usagetext, stdout);
			done();
		} else if (more && strcmp(argv[i], "--version") == 0) {
			printf("%s %s\n", progname, PBS_VERSION);
			done();
		} else if (more && json != nullptr && strcmp(argv[i], "--json") == 0) {
			*json = true;
		} else if (more && jsonfd != nullptr && strncmp(argv[i], "--json-fd=", strlen("--json-fd=")) == 0) {
			*jsonfd = jsonfdof(argv[i], usagetext);
		} else if (more && argv[i][0] == '-' && argv[i][1] != '\0') {
			usageerror(std::string("unknown option ") + argv[i], usagetext);
		} else {
			found.push_back(argv[i]);
		}
	}
	return found;
}

void usageerror(const std::string &why, const char *usagetext)
{
	fprintf(stderr, "%s: %s\n%s", progname, why.c_str(), usagetext);
	exit(2);
}
