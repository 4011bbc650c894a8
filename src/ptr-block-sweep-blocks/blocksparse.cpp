/*
 * One prefix, A.B.C.D/LENGTH: four decimal octets of one to three digits
 * (a leading zero is a decimal digit, as in the result files' names), a
 * length of one or two digits, nothing else but blanks around it.  The
 * host part need not be zero: 192.0.2.77/25 is the block that holds
 * 192.0.2.0/25.  Every character is looked at once, within len; the text
 * need not end in a NUL.
 */
#include "blocks.h"
#include "ipv4.h"

static bool blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

/* up to max digits at text[at]; false for none, or for more */
static bool readnumber(const char *text, size_t len, size_t &at, size_t max, uint32_t &value)
{
	size_t digits = 0;

	value = 0;
	while (at < len && digit(text[at])) {
		if (++digits > max)
			return false;
		value = value * 10 + static_cast<uint32_t>(text[at] - '0');
		at++;
	}
	return digits > 0;
}

/*
 * The blocks of the prefix in text: the first one and how many.  Returns
 * nullptr for a prefix to print, else why it is refused.
 */
const char *parseprefix(const char *text, size_t len, uint32_t &first, uint32_t &count)
{
	uint32_t address = 0;
	uint32_t length = 0;
	size_t at = 0;

	while (at < len && blank(text[at]))
		at++;
	while (len > at && blank(text[len - 1]))
		len--;
	const int quad = scanquad(std::string_view(text, len), at, address);
	if (quad == quadabove)
		return "an octet above 255";
	if (quad != quadread)
		return "not an IPv4 prefix (A.B.C.D/LENGTH)";
	if (at >= len || text[at++] != '/' || !readnumber(text, len, at, 2, length) || at != len)
		return "not an IPv4 prefix (A.B.C.D/LENGTH)";
	if (length > 32)
		return "a prefix length above 32";
	/* a /7 is 131072 blocks, 33 million lookups: a typo, more likely than a plan */
	if (length < 8)
		return "a prefix shorter than /8: give its /8s one by one";
	if (address >> 24 > 223)
		return "a first octet above 223, where ptr-block-sweep sweeps nothing";
	count = length >= 24 ? 1 : 1U << (24 - length);
	first = (address >> 8) & ~(count - 1);
	return nullptr;
}
