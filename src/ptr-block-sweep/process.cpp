/*
 * The prefix line handler.  A line is accepted when its first '/' is
 * followed by "24" and preceded by ddd.ccc.bbb.0, where the 0 may be written
 * with up to three zeroes and the other octets with one to three characters,
 * and ddd starts the line or follows a blank.  The octets are found right to
 * left from the '/' by the positions of the dots alone; their characters are
 * only read as numbers, the way atoi reads them.
 */
#include <cstdlib>
#include <cstring>

#include "ptr-block-sweep.h"

void (*acceptblock)(prefixblock b) = sweepblock;

/* Positions outside the line match nothing the parser looks for. */
static char at(int i)
{
	return i >= 0 && i < p ? arr[i] : '\0';
}

/* A parse error names the line's length and shows the raw line. */
[[noreturn]] static void reject(const char *why)
{
	printf("%s p = %d string = ", why, p);
	fwrite(arr, 1, static_cast<size_t>(p), stdout);
	printf("\n");
	flushmessage();
	exit(1);
}

[[noreturn]] static void die(const char *message)
{
	fputs(message, stdout);
	flushmessage();
	exit(1);
}

/*
 * Start of the octet of one to three characters that stands between a dot
 * and the dot right before position next; the shortest that fits wins.
 */
static int octetbefore(int next)
{
	for (int len = 1; len <= 3; len++)
		if (at(next - len - 2) == '.')
			return next - len - 1;
	return -1;
}

/* The first octet stands at the start of the line or after a blank. */
static int firstoctet(int next)
{
	for (int len = 1; len <= 3; len++)
		if (next == len + 1 || at(next - len - 2) == ' ')
			return next - len - 1;
	return -1;
}

static int32_t octetvalue(int start)
{
	/* each octet is ended by a dot, so the number never runs past it */
	return static_cast<int32_t>(strtol(arr + start, nullptr, 10));
}

void process()
{
	const char *newline = static_cast<const char *>(memchr(arr, '\n', static_cast<size_t>(arrlen)));

	/* a last line without a newline is a line all the same */
	p = newline != nullptr ? static_cast<int32_t>(newline - arr) + 1 : arrlen;
	if (newline == nullptr && arrlen >= 199)
		die("Line length limit of 199 exceeded. Exiting.\n");

	if (p == 1 && arr[0] == '\n') {
		printf("Last line reached.  %d prefix lines found \n", linecount);
		flushmessage();
		return;
	}

	const char *slashp = static_cast<const char *>(memchr(arr, '/', static_cast<size_t>(p)));
	const int slash = slashp != nullptr ? static_cast<int>(slashp - arr) : -1;
	if (slash < 0 || at(slash + 1) != '2' || at(slash + 2) != '4')
		reject("Expecting \"24\" after first first '/'. Exiting.");
	if (at(slash - 1) != '0')
		reject("Expecting at least one zero before the slash. Exiting.");

	int o4 = -1;
	for (int zeroes = 1; zeroes <= 3 && at(slash - zeroes) == '0'; zeroes++)
		if (at(slash - zeroes - 1) == '.') {
			o4 = slash - zeroes;
			break;
		}
	if (o4 < 0)
		reject("Could not find dot with 1, 2 or 3 zeroes before \"24\". Exiting.");

	const int o3 = octetbefore(o4);
	if (o3 < 0)
		reject("Could not find second dot with proper format before before \"24\". Exiting.");
	const int o2 = octetbefore(o3);
	if (o2 < 0)
		reject("Could not find third dot with proper format before \"24\". Exiting.");
	const int o1 = firstoctet(o2);
	if (o1 < 0)
		reject("Could not find space or start of line before third dot with proper format before \"24\". Exiting.");

	prefixblock b{};
	b.ddd = octetvalue(o1);
	b.ccc = octetvalue(o2);
	b.bbb = octetvalue(o3);
	if (b.ddd < 0 || b.ddd > 223)
		die("Expecting ddd in 0 to 223 range. Exiting.\n");
	if (b.ccc < 0 || b.ccc > 255)
		die("Expecting ccc in 0 to 255 range. Exiting.\n");
	if (b.bbb < 0 || b.bbb > 255)
		die("Expecting bbb in 0 to 255 range. Exiting.\n");

	linecount++;
	acceptblock(b);
}
