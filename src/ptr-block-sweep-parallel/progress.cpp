/*
 * The progress line, once a second while the engine runs, from what the
 * jobs report and nothing else: the blocks of this run that ended (those
 * recorded since it began, and those whose status is there but not yet
 * recorded), of the blocks it sweeps; the lookups done, 256 for a block
 * that ended and, for a block under way here, the count its tool keeps in
 * N/progress; the lookups a second so far and the time left at that pace.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "common.h"
#include "parallel.h"

static long todoblocks = 0;   /* the blocks this run sweeps */
static size_t donebefore = 0; /* those recorded when it began */
static long long startus = 0; /* when it began */

static long long nowus()
{
	struct timespec now {};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void startprogress(long todo)
{
	todoblocks = todo;
	donebefore = donecount();
	startus = nowus();
}

/* the lookups a block under way has done, those before the one it asks now; 0 for anything but the tool's form */
static int underway(const std::string &seq)
{
	std::string text;
	int lookups = 0;
	if (!readrun(seq + "/progress", 4, text) || !progresstext(text, lookups))
		return 0;
	return lookups;
}

void showprogress()
{
	long n = static_cast<long>(donecount() - donebefore);
	long long sofar = 0;
	for (const std::string &entry : entriesat(runfd)) {
		if (entry.empty() || entry[0] < '1' || entry[0] > '9' || entry.size() > 9 ||
		    entry.find_first_not_of("0123456789") != std::string::npos || !isdirat(runfd, entry))
			continue;
		if (inrundir(entry + "/status"))
			n++;
		else
			sofar += underway(entry);
	}
	/* a block between its record and the removal of its directory is counted twice */
	if (n > todoblocks)
		n = todoblocks;
	const long long total = static_cast<long long>(todoblocks) * 256;
	sofar += static_cast<long long>(n) * 256;
	if (sofar > total)
		sofar = total;
	long long t = nowus() - startus;
	const long long rate = sofar * 1000000 / (t > 0 ? t : 1);
	char left[32] = "--:--";
	if (sofar > 0) {
		const long long s = (total - sofar) * t / sofar / 1000000;
		snprintf(left, sizeof left, "%lld:%02lld", s / 60, s % 60);
	}
	char line[256];
	snprintf(line, sizeof line, "\r%s: %ld of %ld blocks, %lld of %lld lookups, %lld lookups/s, %s left\033[K", progname, n,
	         todoblocks, sofar, total, rate, left);
	writeall(STDERR_FILENO, line, strlen(line));
}

void endprogress()
{
	writeall(STDERR_FILENO, "\r\033[K", 4);
}
