/*
 * ptr-block-sweep: runs the 256 inverse lookups of every IPv4 /24 block
 * that a list names, one block per result file in the current directory.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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
 * The messages are the run's only record, so a run that cannot write them
 * has failed.  Standard output is what failed: the one line that says so
 * goes to standard error, the only thing the tool ever writes there.
 */
static void saywriteerror(int err)
{
	fprintf(stderr, "ptr-block-sweep: write error: %s\n", strerror(err != 0 ? err : EIO));
}

[[noreturn]] static void writeerror(int err)
{
	saywriteerror(err);
	exit(1);
}

void openoutput()
{
	/* people follow long runs through pipes and logs: every line goes out whole, at once */
	setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
	/* a closed standard output fails the run at once, before the list could take its place */
	if (fcntl(STDOUT_FILENO, F_GETFL) < 0)
		writeerror(errno);
}

/* Called after every message: the run does not go on after one that was lost. */
void flushmessage()
{
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		writeerror(errno);
}

/*
 * After the message that a block's answers could not be stored: the block
 * has failed, not merely stopped, and the run ends before a later block's
 * first lookup empties an old result file.  The status says so even when
 * the message was lost as well.
 */
[[noreturn]] void failrun()
{
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		saywriteerror(errno);
	exit(3);
}

[[noreturn]] static void usage()
{
	static const char *const lines[] = {
		"Error:",
		"There must one argument.",
		" ptr-block-sweep iiiii",
		"",
		"   iiiii is the name of the input file.",
	};

	/* every usage line is padded with blanks to 77 characters */
	for (const char *line : lines) {
		printf("%-77s\n", line);
		flushmessage();
	}
	exit(1);
}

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

/* a batch's files are the run's own scratch, never a result: a signal that ends the run removes them */
static void dropbatchfiles()
{
	for (const char *name : batchscratch)
		if (name[0] != '\0')
			unlink(name);
}

int main(int argc, char *argv[])
{
	openoutput();
	passsignals(dropbatchfiles);
	/* only this one value: a mode the user did not mean must not change how lookups are asked */
	const char *batch = getenv("PTR_BLOCK_SWEEP_BATCH");
	batchmode = batch != nullptr && strcmp(batch, "1") == 0;

	if (argc != 2)
		usage();
	/* no lookup inherits the list */
	infile = fopen(argv[1], "re");
	if (infile == nullptr) {
		printf("Can't open %s input file.\n", argv[1]);
		flushmessage();
		return 1;
	}

	while (feof(infile) == 0) {
		readline();
		if (ferror(infile) != 0) {
			printf("Can't read %s input file.\n", argv[1]);
			flushmessage();
			return 1;
		}
		if (arrlen > 0)
			process();
	}

	return stoppedblocks > 0 ? 2 : 0;
}
