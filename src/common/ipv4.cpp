/*
 * The IPv4 forms (ipv4.h).  An octet is one to three decimal digits, a
 * leading zero a digit like any other (as in the result files' names),
 * and at most 255.
 */
#include <cstdio>

#include "common.h"
#include "ipv4.h"

/*
 * The dotted quad at text[at], its octets in order: quadread with at past
 * it, whatever follows; quadbad for no quad there (an octet of no digit or
 * of four, a dot missing); quadabove when an octet read before any of
 * those exceeds 255.
 */
int scanquad(std::string_view text, size_t &at, uint32_t &address)
{
	address = 0;
	for (int i = 0; i < 4; i++) {
		uint32_t value = 0;
		size_t digits = 0;

		if (i > 0 && (at >= text.size() || text[at++] != '.'))
			return quadbad;
		while (at < text.size() && digit(text[at])) {
			if (++digits > 3)
				return quadbad;
			value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
		}
		if (digits == 0)
			return quadbad;
		if (value > 255)
			return quadabove;
		address = address << 8 | value;
	}
	return quadread;
}

/* 192.0.2.1, as dig prints an A record, and nothing else */
bool addressoftext(std::string_view text, uint32_t &address)
{
	size_t at = 0;

	return scanquad(text, at, address) == quadread && at == text.size();
}

/* 1.2.0.192.in-addr.arpa, with its last dot or without, is 192.0.2.1 */
bool addressofowner(std::string_view owner, uint32_t &address)
{
	size_t at = 0;
	uint32_t reversed = 0;

	if (!owner.empty() && owner.back() == '.')
		owner.remove_suffix(1);
	if (scanquad(owner, at, reversed) != quadread || owner.substr(at) != ".in-addr.arpa")
		return false;
	address = (reversed & 255) << 24 | (reversed >> 8 & 255) << 16 | (reversed >> 16 & 255) << 8 | reversed >> 24;
	return true;
}

/* the dotted quad of address and a NUL into to, which holds quadsize; its length */
size_t quadtext(char *to, uint32_t address)
{
	size_t n = 0;

	for (int shift = 24; shift >= 0; shift -= 8) {
		const uint32_t o = address >> shift & 255;
		if (o >= 100)
			to[n++] = static_cast<char>('0' + o / 100);
		if (o >= 10)
			to[n++] = static_cast<char>('0' + o / 10 % 10);
		to[n++] = static_cast<char>('0' + o % 10);
		if (shift > 0)
			to[n++] = '.';
	}
	to[n] = '\0';
	return n;
}

std::string addressplace(uint32_t address)
{
	char text[quadsize];

	return std::string(text, quadtext(text, address));
}

std::string blockplace(uint32_t block)
{
	return addressplace(block) + "/24";
}

/* the name of block's result file and a NUL into to, which holds resultnamesize */
void resultname(char *to, uint32_t block)
{
	snprintf(to, resultnamesize, "%03u.%03u.%03u.0-24-inaddr.txt", block >> 24, block >> 16 & 255, block >> 8 & 255);
}

/* The block a result file's name gives: 010.001.002.0-24-inaddr.txt is 10.1.2.0. */
bool blockofname(const std::string &path, uint32_t &block)
{
	const std::string::size_type slash = path.rfind('/');
	const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	uint32_t octet[3] = {0, 0, 0};

	if (base.size() != 27 || base.compare(12, 15, "0-24-inaddr.txt") != 0)
		return false;
	for (size_t i = 0; i < 3; i++) {
		for (size_t j = 0; j < 3; j++) {
			const char c = base[i * 4 + j];
			if (!digit(c))
				return false;
			octet[i] = octet[i] * 10 + static_cast<uint32_t>(c - '0');
		}
		if (base[i * 4 + 3] != '.')
			return false;
	}
	/* the tool never names a file outside the blocks it sweeps */
	if (octet[0] > 223 || octet[1] > 255 || octet[2] > 255)
		return false;
	block = octet[0] << 24 | octet[1] << 16 | octet[2] << 8;
	return true;
}
