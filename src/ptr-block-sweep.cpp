/*
 * ptr-block-sweep: runs the 256 inverse lookups of every IPv4 /24 block
 * that a list names, one block per result file in the current directory.
 */
#include <cstdlib>

#include "ptr-block-sweep.h"

char arr[201];
int arrlen = 0;
int32_t p = 0;
int32_t linecount = 0;
uint32_t loopcount = 0;
char digcommandline[80];
FILE *infile = nullptr;
int stoppedblocks = 0;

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
	for (const char *line : lines)
		printf("%-77s\n", line);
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

int main(int argc, char *argv[])
{
	/* people follow long runs through pipes and logs: every line goes out whole, at once */
	setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

	if (argc != 2)
		usage();
	infile = fopen(argv[1], "r");
	if (infile == nullptr) {
		printf("Can't open %s input file.\n", argv[1]);
		return 1;
	}

	while (feof(infile) == 0) {
		readline();
		if (ferror(infile) != 0) {
			printf("Can't read %s input file.\n", argv[1]);
			return 1;
		}
		if (arrlen > 0)
			process();
	}

	return stoppedblocks > 0 ? 2 : 0;
}
