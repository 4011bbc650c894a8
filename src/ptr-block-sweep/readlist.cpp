/*
 * The tool's program-wide state and its reading of the list: a line at a
 * time, each handed to the line handler (process.cpp), the list's own
 * messages when it cannot be opened or read.
 */
#include "ptr-block-sweep.h"

char arr[201];
int arrlen = 0;
int32_t p = 0;
int32_t linecount = 0;
uint32_t loopcount = 0;
char digcommandline[80];
FILE *infile = nullptr;
int stoppedblocks = 0;
bool batchmode = false;
char batchscratch[2][48];
/* a block's answers are some kilobytes; this is room for thousands of names an address */
const size_t batchlimit = 16 << 20;

/*
 * Reads at most 199 characters of one line into arr, stopping after a
 * newline, as fgets with a limit of 200 would.  The count is kept so that a
 * NUL byte in the input is a character of the line, not its end.
 */
int readline()
{
	int c = 0;

	arrlen = 0;
	while (arrlen < 199 && (c = getc(infile)) != EOF) {
		arr[arrlen++] = static_cast<char>(c);
		if (c == '\n')
			break;
	}
	arr[arrlen] = '\0';
	return arrlen;
}

int readlist(const char *name)
{
	/* no lookup inherits the list */
	infile = fopen(name, "re");
	if (infile == nullptr) {
		printf("Can't open %s input file.\n", name);
		flushmessage();
		return 1;
	}

	while (feof(infile) == 0) {
		readline();
		if (ferror(infile) != 0) {
			printf("Can't read %s input file.\n", name);
			flushmessage();
			return 1;
		}
		if (arrlen > 0)
			process();
	}

	return stoppedblocks > 0 ? 2 : 0;
}
