/*
 * What the jobs and the remote hosts print reaches the terminal and the
 * logs in the form in which ptr-block-sweep-diff prints the bytes of a
 * name, never as a raw escape sequence: a control byte or one from 0x7f up
 * as \DDD, three decimal digits, a backslash as \\, every other byte as it
 * is, and the newline that ends a line, with a carriage return just before
 * it, as ssh ends its lines.  The tool's own lines hold none of these
 * bytes, and pass unchanged.
 */
#include <cstdio>

#include "parallel.h"

static void escapeline(std::string &to, std::string_view line)
{
	const size_t n = line.size();
	/* the newline at the end, and a carriage return just before it, stay */
	size_t keep = n;
	if (keep > 0 && line[keep - 1] == '\n') {
		keep--;
		if (keep > 0 && line[keep - 1] == '\r')
			keep--;
	}
	for (size_t i = 0; i < keep; i++) {
		const auto c = static_cast<unsigned char>(line[i]);
		if (c == '\\') {
			to += "\\\\";
		} else if (c < 0x20 || c >= 0x7f) {
			char digits[8];
			snprintf(digits, sizeof digits, "\\%03u", static_cast<unsigned>(c));
			to += digits;
		} else {
			to += static_cast<char>(c);
		}
	}
	to.append(line.substr(keep));
}

std::string escape(std::string_view text, std::string_view prefix)
{
	std::string to;
	size_t at = 0;

	while (at < text.size()) {
		size_t end = text.find('\n', at);
		end = end == std::string_view::npos ? text.size() : end + 1;
		to.append(prefix);
		escapeline(to, text.substr(at, end - at));
		at = end;
	}
	return to;
}
