/*
 * The one way a program gives up, and ends after what a user asked for:
 * that too fails when standard output could not take it.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common.h"

void trouble(const std::string &message)
{
	fprintf(stderr, "%s: %s\n", progname, message.c_str());
	exit(2);
}

void done()
{
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		trouble(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
	exit(0);
}
