/*
 * The list: IPv6 prefixes one a line, ADDRESS/LENGTH, the length a
 * multiple of 4 from 4 to 124, so that a prefix is a node of the nibble
 * tree under ip6.arpa and its result file is named by whole nibbles.  An
 * empty or blank line, or one whose first character other than a blank is
 * '#', holds none; blanks around a prefix are passed over, and a carriage
 * return is a blank.  The whole list is read before any query: every bad
 * line is named, and then nothing is asked at all.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "ip6.h"

static bool ip6blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

/* why text is no prefix of the list, or "" when it is one, into p */
static std::string ip6prefix(const std::string &text, prefix6 &p)
{
	const size_t slash = text.find('/');
	const std::string address = text.substr(0, slash);
	unsigned char bytes[16];
	char shown[INET6_ADDRSTRLEN];

	if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
		return "an IPv4 address, not IPv6";
	if (inet_pton(AF_INET6, address.c_str(), bytes) != 1)
		return "not an IPv6 address";
	if (slash == std::string::npos)
		return "no length (/4 to /124)";
	const std::string digits = text.substr(slash + 1);
	if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
		return "the length is not a number";
	const int length = atoi(digits.c_str());
	if (length < 4 || length > 124)
		return "a length of " + digits + ", not /4 to /124";
	if (length % 4 != 0)
		return "a length of " + digits + ", not a multiple of 4";
	p.nibbles.clear();
	for (int i = 0; i < 32; i++) {
		const int nibble = i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15;
		if (i < length / 4)
			p.nibbles += static_cast<char>(nibble);
		else if (nibble != 0)
			return "host bits set beyond /" + digits;
	}
	p.length = length;
	inet_ntop(AF_INET6, bytes, shown, sizeof shown);
	p.text = std::string(shown) + "/" + std::to_string(length);
	return "";
}

bool readip6list(const char *path, std::vector<prefix6> &prefixes)
{
	const bool fromstdin = strcmp(path, "-") == 0;
	const std::string listname = fromstdin ? "standard input" : path;
	FILE *f = fromstdin ? stdin : fopen(path, "re");
	char *buf = nullptr;
	size_t size = 0;
	ssize_t length = 0;
	int linecount = 0;
	bool good = true;

	if (f == nullptr)
		trouble(std::string("cannot open ") + path + ": " + strerror(errno));
	while ((length = getline(&buf, &size, f)) >= 0) {
		std::string line(buf, static_cast<size_t>(length));
		linecount++;
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		size_t from = 0;
		size_t to = line.size();
		while (from < to && ip6blank(line[from]))
			from++;
		while (to > from && ip6blank(line[to - 1]))
			to--;
		if (from == to || line[from] == '#')
			continue;
		prefix6 p{};
		const std::string text = line.substr(from, to - from);
		const std::string why = ip6prefix(text, p);
		if (!why.empty()) {
			std::string shown;
			/* the line as a terminal can show it */
			for (const char c : text)
				shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
			fprintf(stderr, "%s: %s, line %d: %s: %s\n", progname, listname.c_str(), linecount, shown.c_str(), why.c_str());
			good = false;
			continue;
		}
		p.linecount = linecount;
		prefixes.push_back(p);
	}
	const bool readerror = ferror(f) != 0;
	const int err = errno;
	free(buf);
	if (!fromstdin)
		fclose(f);
	if (readerror)
		trouble("cannot read " + listname + ": " + strerror(err));
	return good;
}
