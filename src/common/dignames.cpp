/*
 * Names as dig prints them.  dig writes each byte of a label as itself
 * when it is printable ASCII, as \DDD (three decimal digits) when it is a
 * control character, a blank or a byte from 0x7f up, and with a backslash
 * before it when it is one of  " $ ( ) . ; @ \  which the zone-file syntax
 * gives a meaning.  A name read from a file is taken in that syntax, its
 * escapes decoded, and written again by these rules: what dig wrote comes
 * out byte for byte as it was, and anything else as dig would have
 * written it, so that no control character reaches a terminal and two
 * spellings of one name compare the same.
 */
#include "results.h"

static void putbyte(std::string &to, unsigned char c)
{
	static const std::string_view special = "\"$().;@\\";

	if (special.find(static_cast<char>(c)) != std::string_view::npos) {
		to += '\\';
		to += static_cast<char>(c);
	} else if (c > 0x20 && c < 0x7f) {
		to += static_cast<char>(c);
	} else {
		to += '\\';
		to += static_cast<char>('0' + c / 100);
		to += static_cast<char>('0' + c / 10 % 10);
		to += static_cast<char>('0' + c % 10);
	}
}

/*
 * An unescaped dot ends a label.  A backslash that starts no escape (the
 * last byte, or digits that are not three or exceed 255) stands for
 * itself.
 */
void digescape(std::string &to, std::string_view from)
{
	to.clear();
	for (size_t at = 0; at < from.size(); at++) {
		const char c = from[at];
		if (c == '.') {
			to += '.';
		} else if (c != '\\' || at + 1 == from.size()) {
			putbyte(to, static_cast<unsigned char>(c));
		} else if (!digit(from[at + 1])) {
			putbyte(to, static_cast<unsigned char>(from[++at]));
		} else if (at + 3 < from.size() && digit(from[at + 2]) && digit(from[at + 3])) {
			const int value = (from[at + 1] - '0') * 100 + (from[at + 2] - '0') * 10 + (from[at + 3] - '0');
			if (value <= 255) {
				putbyte(to, static_cast<unsigned char>(value));
				at += 3;
			} else {
				putbyte(to, '\\');
			}
		} else {
			putbyte(to, '\\');
		}
	}
}
