/*
 * One JSON object a line (JSON Lines), for the --json of the diff and the
 * confirmation.  A value is bytes, not text: a name as dig printed it or
 * a path as it was given.  So that every line is valid UTF-8 JSON whatever
 * the bytes, and each byte can be had back, " and \ come with a backslash
 * before them, and a control byte, DEL or a byte from 0x80 up comes as
 * \u00XX of its value (lower-case hex), whether or not it is part of a
 * UTF-8 character; every other byte is itself.  The line is printable
 * ASCII, and the string read back, taken as ISO 8859-1, is the bytes.
 */
#include "common.h"

static void jsonstring(std::string &to, std::string_view from)
{
	static const char hex[] = "0123456789abcdef";

	to += '"';
	for (const char c : from) {
		const auto u = static_cast<unsigned char>(c);
		if (c == '"' || c == '\\') {
			to += '\\';
			to += c;
		} else if (u < 0x20 || u >= 0x7f) {
			to += "\\u00";
			to += hex[u >> 4];
			to += hex[u & 0xf];
		} else {
			to += c;
		}
	}
	to += '"';
}

void jsonline(std::string &to, std::initializer_list<std::pair<std::string_view, std::string_view>> fields)
{
	bool first = true;

	to = '{';
	for (const auto &field : fields) {
		if (!first)
			to += ',';
		first = false;
		jsonstring(to, field.first);
		to += ':';
		jsonstring(to, field.second);
	}
	to += "}\n";
}
