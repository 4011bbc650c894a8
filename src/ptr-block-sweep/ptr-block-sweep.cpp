/*
 * ptr-block-sweep: runs the 256 inverse lookups of every IPv4 /24 block
 * that a list names, one block per result file in the current directory.
 */
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "ptr-block-sweep.h"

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
	keepprogress();

	if (argc != 2)
		usage();
	return readlist(argv[1]);
}
