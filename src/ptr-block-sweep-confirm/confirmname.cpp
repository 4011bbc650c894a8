/*
 * The names that may be asked, and what their answers say.
 *
 * A name goes to dig as it prints names (dignames.cpp): every byte that
 * is not printable ASCII, and every blank, comes as an escape, so that a
 * name is one word of dig's batch file.  It must be a name that dig could
 * have printed: printable ASCII alone, absolute, no empty label, labels of
 * at most 63 bytes and 255 in all; dig gives up the whole batch at a name
 * that is not.  A word of a batch line is read as dig reads its command
 * line: one that starts with - + @ or % is an option, a server or the
 * start of a comment, ixfr=SERIAL and the names of types and classes are
 * keywords, and at a serial that is no number dig gives up the batch.  So
 * every name goes as the value of -q, which dig takes for the name to ask
 * whatever it looks like, and its line starts with that option, never
 * with the # or ; of a comment line.
 *
 * The answer to a name follows its CNAMEs to the name whose A records it
 * holds.  A chain that leaves the answer (a server that does not follow
 * it out of its own zones) is followed by a lookup of the name where it
 * left off; a chain that loops, or runs longer than any resolver follows,
 * is a lookup that failed, as a resolver would answer it.
 */
#include <algorithm>

#include "confirm.h"

/* the names of a chain, the first one included, that a resolver follows */
static const int longestchain = 16;

bool lookable(const std::string &name)
{
	size_t label = 0;
	size_t total = 1;

	if (name.empty() || name.back() != '.')
		return false;
	/* dig prints every other byte as an escape */
	if (!std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c <= '~'; }))
		return false;
	if (name == ".")
		return true;
	for (size_t at = 0; at < name.size(); at++) {
		if (name[at] == '.') {
			if (label == 0)
				return false;
			total += label + 1;
			label = 0;
			continue;
		}
		/* \DDD or \X is one byte */
		if (name[at] == '\\' && at + 3 < name.size() && name[at + 1] >= '0' && name[at + 1] <= '9')
			at += 3;
		else if (name[at] == '\\')
			at++;
		if (++label > 63)
			return false;
	}
	/* the last dot was no escaped one */
	return label == 0 && total <= 255;
}

void batchline(std::string &to, const std::string &name)
{
	to = "-q ";
	to += name;
	to += " -t A\n";
}

/* the A records of name in this answer; false when it has none */
static bool addressesof(const lookup &l, const std::string &name, std::vector<uint32_t> *to)
{
	bool any = false;

	for (const auto &a : l.addresses) {
		if (a.first == name) {
			any = true;
			if (to != nullptr)
				to->push_back(a.second);
		}
	}
	return any;
}

static const std::string *cnameof(const lookup &l, const std::string &name)
{
	const auto c = std::find_if(l.cnames.begin(), l.cnames.end(), [&name](const auto &p) { return p.first == name; });
	return c == l.cnames.end() ? nullptr : &c->second;
}

/*
 * Where the chain of name ends: the status of the answer that holds its
 * end (noerror with the addresses found there, none when that name has
 * no A record), or notasked with the name to be looked up next in need.
 */
static int follow(const std::string &name, std::vector<uint32_t> *addresses, std::string &need)
{
	std::string asked = name;
	std::string at = name;
	int chained = 1;

	for (;;) {
		const auto l = lookups.find(asked);
		if (l == lookups.end() || l->second.status == notasked) {
			need = asked;
			return notasked;
		}
		if (l->second.status != noerror)
			return l->second.status;
		for (;;) {
			if (addressesof(l->second, at, addresses))
				return noerror;
			const std::string *target = cnameof(l->second, at);
			if (target == nullptr)
				break;
			if (++chained > longestchain)
				return refused;
			at = *target;
		}
		/* the name asked has neither: no A record; a target that has
		 * neither is where the chain left the answer */
		if (at == asked)
			return noerror;
		asked = at;
	}
}

/* true when the chain of name is known to its end; else need names the next lookup */
bool chainend(const std::string &name, std::string &need)
{
	return follow(name, nullptr, need) != notasked;
}

int verdict(const std::string &printed, uint32_t address)
{
	std::string name;
	std::string need;
	std::vector<uint32_t> addresses;

	lowercase(name, printed);
	switch (follow(name, &addresses, need)) {
	case noerror:
		if (addresses.empty())
			return noaddress;
		return std::find(addresses.begin(), addresses.end(), address) != addresses.end() ? confirmed : mismatch;
	case nxdomain:
		return noaddress;
	default:
		return failed;
	}
}
