/*
 * judgelist DIR LIST: the list's judge of the tool (listjudge.h) on LIST,
 * relative to DIR, for the test judgelist.sh.  Exits with judgelist's
 * status; out on standard output; the blocks on descriptor 3 in the form
 * of ptr-block-sweep-parallel's "blocks" record, a line each: its place,
 * the empty lines before it, the block, those after it, its result file.
 * Exits 9 when DIR or descriptor 3 cannot be used.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common.h"
#include "listjudge.h"

int main(int argc, char *argv[])
{
	if (argc != 3) {
		fprintf(stderr, "usage: judgelist DIR LIST\n");
		return 9;
	}
	const int dirfd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dirfd < 0 || fcntl(3, F_GETFD) < 0) {
		fprintf(stderr, "judgelist: cannot open %s, or no descriptor 3\n", argv[1]);
		return 9;
	}
	std::vector<listblock> blocks;
	std::string out;
	const int status = judgelist(dirfd, argv[2], blocks, out);
	std::string lines;
	for (size_t i = 0; i < blocks.size(); i++)
		lines += std::to_string(i + 1) + "\t" + std::to_string(blocks[i].before) + "\t" + blocks[i].block + "\t" +
		         std::to_string(blocks[i].after) + "\t" + blocks[i].name + "\n";
	if (!writeall(STDOUT_FILENO, out.data(), out.size()) || !writeall(3, lines.data(), lines.size()))
		return 9;
	return status;
}
