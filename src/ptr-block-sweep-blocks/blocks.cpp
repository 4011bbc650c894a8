/*
 * ptr-block-sweep-blocks: the /24 blocks of IPv4 prefixes, as the lines of
 * a list for ptr-block-sweep.  Every block of every prefix given is
 * printed once, in address order, however the prefixes overlap and in
 * whatever order they came; a prefix that is refused is named on standard
 * error and nothing of it is printed.  Exit status 0, 1 when a prefix was
 * refused, 2 for trouble (the usage, input or output that fails).
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blocks.h"
#include "ipv4.h"

const char *progname = "ptr-block-sweep-blocks";
uint64_t marked[blocklimit / 64];
int badprefixes = 0;

static const char usagetext[] =
	"Usage: ptr-block-sweep-blocks [PREFIX...]\n"
	"  Prints the /24 blocks of each IPv4 prefix (A.B.C.D/LENGTH, LENGTH 8 to 32)\n"
	"  as the lines of a list for ptr-block-sweep, in address order, each once.\n"
	"  - or no PREFIX: the prefixes on standard input, one a line.\n"
	"  --help     print this text\n"
	"  --version  print the version\n"
	"Exit status 0; 1 when a prefix was refused; 2 for trouble.\n";

void markblocks(uint32_t first, uint32_t count)
{
	for (uint32_t b = first; b < first + count && b < blocklimit; b++)
		marked[b / 64] |= uint64_t{1} << (b % 64);
}

/*
 * A refused prefix as it is named.  The text came from anyone: what is not
 * printable ASCII is shown as an octal escape, and a long one is cut
 * short, so that the message stays one line of plain text.
 */
static std::string shown(const char *text, size_t len)
{
	std::string s;
	char escape[8];

	if (len == 0)
		return "\"\"";
	for (size_t i = 0; i < len && i < 60; i++) {
		const auto c = static_cast<unsigned char>(text[i]);
		if (c < 0x20 || c > 0x7e || c == '\\') {
			snprintf(escape, sizeof escape, "\\%03o", c);
			s += escape;
		} else {
			s += static_cast<char>(c);
		}
	}
	if (len > 60)
		s += "...";
	return s;
}

void refuse(const char *where, const char *text, size_t len, const char *why)
{
	fprintf(stderr, "%s: %s%s: %s\n", progname, where, shown(text, len).c_str(), why);
	badprefixes++;
}

void takeprefix(const char *where, const char *text, size_t len)
{
	uint32_t first = 0;
	uint32_t count = 0;
	const char *why = parseprefix(text, len, first, count);

	if (why != nullptr)
		refuse(where, text, len, why);
	else
		markblocks(first, count);
}

/* 10.1.2.0/24 and its newline into line, which holds 20; its length */
static size_t blockline(char *line, uint32_t block)
{
	const size_t n = quadtext(line, block << 8);

	memcpy(line + n, "/24\n", 5);
	return n + 4;
}

static void printblocks()
{
	static char buffer[1 << 16];
	char line[20];

	setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
	for (uint32_t w = 0; w < blocklimit / 64; w++) {
		if (marked[w] == 0)
			continue;
		for (uint32_t bit = 0; bit < 64; bit++) {
			if ((marked[w] >> bit & 1) == 0)
				continue;
			const size_t n = blockline(line, w * 64 + bit);
			fwrite(line, 1, n, stdout);
		}
	}
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		trouble(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
}

int main(int argc, char *argv[])
{
	const std::vector<const char *> inputs = operands(argc, argv, usagetext);

	for (const char *input : inputs) {
		if (strcmp(input, "-") == 0)
			readprefixes("standard input");
		else
			takeprefix("", input, strlen(input));
	}
	if (inputs.empty())
		readprefixes("standard input");

	printblocks();
	return badprefixes > 0 ? 1 : 0;
}
