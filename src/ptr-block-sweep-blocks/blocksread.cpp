/*
 * Prefixes from standard input, one a line.  A line that is empty or
 * blank, or whose first character other than a blank is '#', holds none.
 * A line is read into a buffer of its own size limit and no further: a
 * longer one is refused whole, however long, and memory stays the same
 * whatever the input holds.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "blocks.h"

static bool holdsnone(const char *text, size_t len)
{
	size_t at = 0;

	while (at < len && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r'))
		at++;
	return at == len || text[at] == '#';
}

void readprefixes(const char *name)
{
	char line[linelimit];
	size_t len = 0;
	bool toolong = false;
	unsigned long lineno = 0;
	int c = 0;

	do {
		c = getchar();
		if (c != '\n' && c != EOF) {
			if (len < sizeof line)
				line[len++] = static_cast<char>(c);
			else
				toolong = true;
			continue;
		}
		if (c == EOF && len == 0 && !toolong)
			break;
		lineno++;
		const std::string where = std::string(name) + ", line " + std::to_string(lineno) + ": ";
		if (toolong)
			refuse(where.c_str(), line, len, "a line too long for a prefix");
		else if (!holdsnone(line, len))
			takeprefix(where.c_str(), line, len);
		len = 0;
		toolong = false;
	} while (c != EOF);
	if (ferror(stdin) != 0)
		trouble(std::string("cannot read ") + name + ": " + strerror(errno != 0 ? errno : EIO));
	/* a second - reads on from here, as cat(1) does */
	clearerr(stdin);
}
