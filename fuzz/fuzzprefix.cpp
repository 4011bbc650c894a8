/*
 * libFuzzer harness for the prefix parser of ptr-block-sweep-blocks.  The
 * input is handed over in a buffer of its own size, so that a read past
 * its end is a sanitizer report.  Oracle: a prefix is taken exactly when
 * it has the form (blanks, four octets of one to three digits, a slash, a
 * length of one or two digits, blanks) with octets up to 255, a length
 * of 8 to 32 and a first octet up to 223; what is taken is the aligned run
 * of blocks that holds the address, and its first block with the length
 * reads back the same.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "../src/ptr-block-sweep-blocks/blocks.h"

static void check(bool good, const std::string &text, const char *what)
{
	if (!good) {
		fprintf(stderr, "%s: [%s]\n", what, text.c_str());
		abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::regex form("[ \t\r]*(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})/(\\d{1,2})[ \t\r]*");
	const std::unique_ptr<char[]> text(new char[size]);
	const std::string copy(reinterpret_cast<const char *>(data), size);
	std::smatch m;
	uint32_t first = 0;
	uint32_t count = 0;

	memcpy(text.get(), data, size);
	const char *why = parseprefix(text.get(), size, first, count);

	bool fits = std::regex_match(copy, m, form);
	uint32_t address = 0;
	uint32_t length = 0;
	if (fits) {
		for (int i = 1; i <= 4; i++) {
			const uint32_t octet = static_cast<uint32_t>(std::stoul(m[i].str()));
			fits = fits && octet <= 255;
			address = address << 8 | (octet & 255);
		}
		length = static_cast<uint32_t>(std::stoul(m[5].str()));
		fits = fits && length >= 8 && length <= 32 && address >> 24 <= 223;
	}
	check(fits == (why == nullptr), copy, fits ? "refused" : "taken");
	if (why != nullptr)
		return 0;

	const uint32_t want = length >= 24 ? 1 : 1U << (24 - length);
	check(count == want, copy, "the count of blocks");
	check(first == ((address >> 8) & ~(want - 1)), copy, "the first block");
	check(first + count <= blocklimit, copy, "blocks past the last one swept");

	char again[32];
	uint32_t first2 = 0;
	uint32_t count2 = 0;
	const int n = snprintf(again, sizeof again, "%u.%u.%u.0/%u", first >> 16, first >> 8 & 255, first & 255, length);
	check(parseprefix(again, static_cast<size_t>(n), first2, count2) == nullptr && first2 == first && count2 == count, copy, "the first block does not read back");
	return 0;
}
