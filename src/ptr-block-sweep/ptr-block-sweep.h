/*
 * Program-wide state of ptr-block-sweep, defined once in readlist.cpp, and
 * the functions of its files, which the library pbstool holds (all of the
 * tool but main) for the tool, its fuzzer and the list's judge.
 */
#ifndef PTR_BLOCK_SWEEP_H
#define PTR_BLOCK_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runcommand.h"

/* One accepted /24 block; its fourth octet is always 0. */
struct prefixblock {
	int32_t ddd; /* first octet, 0 to 223 */
	int32_t ccc; /* second octet, 0 to 255 */
	int32_t bbb; /* third octet, 0 to 255 */
};

extern char arr[201];          /* the line just read, newline included when it fits */
extern int arrlen;             /* how many characters the read put in arr */
extern int32_t p;              /* length of the line in arr, counting its newline */
extern int32_t linecount;      /* prefix lines accepted so far */
extern uint32_t loopcount;     /* host number of the lookup in progress */
extern char digcommandline[80]; /* the command line being run */
extern FILE *infile;           /* the list of prefixes */
extern int stoppedblocks;      /* blocks whose sweep a failed command cut short */
extern bool batchmode;         /* each block's lookups are first asked of one dig */
extern char batchscratch[2][48]; /* the files of the batch in progress, removed if a signal ends the run */
extern const size_t batchlimit; /* the most a batch may print on either output */

void openoutput();
void flushmessage();
[[noreturn]] void failrun();
int readline();
/* the list named name read and each line handled, its messages printed; the tool's exit status */
int readlist(const char *name);
void process();
/* what process() does with each block it accepts: sweepblock, or in the list's judge a record of it */
extern void (*acceptblock)(prefixblock b);
/* the progress report of PTR_BLOCK_SWEEP_PROGRESS, when it asks for one (progressfile.cpp) */
void keepprogress();
/* the lookups of the block in progress done before the one under way, or 256 once it ended */
void lookupsdone(uint32_t done);
uint32_t blockaddress(prefixblock b);
void sweepblock(prefixblock b);
int lookuphost(prefixblock b, uint32_t hostno, const char *resultfile);
[[noreturn]] void cannotstore(const char *block, const char *host, const char *why);
bool nospace(const char *path);
bool cutshort(const char *path);
bool batchblock(prefixblock b, const char *resultfile);
/* what one batch told of each host of its block (batchanswers.cpp) */
struct batchanswer {
	bool doubt;       /* no answer to stand for the host's: it is asked again alone */
	std::string text; /* the answer as "dig +short -x" prints it */
};
/* the batch dig printed for the block of host 0 first, into answers; false when it cannot be read */
bool readbatch(const char *data, size_t len, uint32_t first, batchanswer answers[256]);

#endif
