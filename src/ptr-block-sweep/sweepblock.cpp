/*
 * The sweep of one /24 block: the lookups of hosts 0 to 255, one at a time
 * and in that order, each answer appended to the block's result file.  The
 * first command that fails ends the block; the run goes on with the next line.
 * An answer that could not be stored ends the run.
 */
#include "ipv4.h"
#include "ptr-block-sweep.h"

/* The answers of the lookup in progress could not be stored. */
[[noreturn]] void cannotstore(const char *block, const char *host, const char *why)
{
	printf("Lookups for %s/24 stopped at %s: %s.\n", block, host, why);
	failrun();
}

/* the address of the block's host 0 */
uint32_t blockaddress(prefixblock b)
{
	return static_cast<uint32_t>(b.ddd) << 24 | static_cast<uint32_t>(b.ccc) << 16 | static_cast<uint32_t>(b.bbb) << 8;
}

/*
 * The lookup of one host of the block through the shell, its answers
 * appended to the result file (host 0 creates it or empties an old one);
 * the command's exit status, the block's stop told when it is not 0.
 */
int lookuphost(prefixblock b, uint32_t hostno, const char *resultfile)
{
	char block[quadsize];
	char host[quadsize];

	quadtext(block, blockaddress(b));
	quadtext(host, blockaddress(b) | hostno);
	loopcount = hostno;
	if (hostno == 0)
		snprintf(digcommandline, sizeof digcommandline, "dig +short -x %s > %s\n", host, resultfile);
	else
		snprintf(digcommandline, sizeof digcommandline, "dig +short -x %s  >> %s\n", host, resultfile);

	lookupsdone(hostno);
	const int status = runcommand(digcommandline);
	if (nospace(resultfile))
		cannotstore(block, host, "no space left on device");
	if (status == 0 && cutshort(resultfile))
		cannotstore(block, host, "result file cut mid-line");
	if (status != 0) {
		printf("Lookups for %s/24 stopped at %s: exit status %d.\n", block, host, status);
		flushmessage();
		stoppedblocks++;
	}
	return status;
}

void sweepblock(prefixblock b)
{
	char resultfile[resultnamesize];
	char block[quadsize];

	resultname(resultfile, blockaddress(b));
	quadtext(block, blockaddress(b));
	printf("Ready to perform 256 inverse address lookups for %s/24  linecount=%d\n", block, linecount);
	flushmessage();

	/* on a full file system, emptying an old result file is all that host 0 would do */
	if (nospace(resultfile)) {
		printf("Lookups for %s/24 not started: no space left on device.\n", block);
		failrun();
	}
	/* until its batch is read, none of the block's lookups is done */
	lookupsdone(0);
	if (!batchmode || !batchblock(b, resultfile)) {
		int status = 0;
		for (uint32_t host = 0; host <= 255 && status == 0; host++)
			status = lookuphost(b, host, resultfile);
	}
	lookupsdone(256);
}
