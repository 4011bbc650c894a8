/*
 * The walk of a prefix, a whole depth of the nibble tree at a time: the
 * prefix's own node first, then the 16 children of every node that
 * answered NOERROR, one dig for the depth (ip6dig.cpp), down to the
 * addresses themselves at 32 nibbles, whose PTR records are the names.
 * NXDOMAIN means nothing is below (RFC 8020), so nothing below is asked.
 * A failed node (SERVFAIL, REFUSED, any other status, no reply, or a
 * referral) is never taken for "something below": its line says so and
 * the walk goes on beside it.
 *
 * A server that answers NXDOMAIN for a name that has names below breaks
 * RFC 8020.  The walk cannot tell that of every node without asking all
 * that is below, which is what it is there to avoid; it asks the 16
 * children of the prefix's own node once when that node answers NXDOMAIN,
 * so that a server breaking it just above the names is caught, and names
 * found below a node that answered NXDOMAIN give that node a line of its
 * own.
 */
#include <algorithm>
#include <iterator>
#include <utility>

#include "ip6.h"

static const char hexdigits[] = "0123456789abcdef";

std::string ip6owner(const std::string &nibbles)
{
	std::string name;

	for (size_t i = nibbles.size(); i > 0; i--) {
		name += hexdigits[static_cast<unsigned char>(nibbles[i - 1])];
		name += '.';
	}
	return name + "ip6.arpa.";
}

/* the address of 32 nibbles in full, eight groups of four joined by ':' */
static std::string ip6full(const std::string &nibbles)
{
	std::string text;

	for (size_t i = 0; i < nibbles.size(); i++) {
		if (i > 0 && i % 4 == 0)
			text += ':';
		text += hexdigits[static_cast<unsigned char>(nibbles[i])];
	}
	return text;
}

/* A node of the walk: its nibbles, and whether a node above it answered NXDOMAIN (the nearest such, else empty). */
struct node6 {
	std::string nibbles;
	std::string denied;
};

bool walkprefix(const prefix6 &p, std::vector<std::string> &lines)
{
	/*
	 * Each line with its key, the nibbles it stands for in hexadecimal:
	 * a node's line sorts before the addresses below it, and the
	 * addresses in their order.
	 */
	std::vector<std::pair<std::string, std::string>> keyed;
	std::vector<std::string> contradicted; /* nodes that answered NXDOMAIN, with names below */
	std::vector<node6> depth = {{p.nibbles, ""}};
	std::map<std::string, answer6> answers;
	std::vector<std::string> names;
	bool good = true;

	while (!depth.empty()) {
		std::vector<node6> next;
		names.clear();
		answers.clear();
		std::transform(depth.begin(), depth.end(), std::back_inserter(names),
		               [](const node6 &n) { return ip6owner(n.nibbles); });
		askip6nodes(names, answers);
		for (size_t i = 0; i < depth.size(); i++) {
			const node6 &n = depth[i];
			const answer6 &a = answers[names[i]];
			std::string key;
			for (const char c : n.nibbles)
				key += hexdigits[static_cast<unsigned char>(c)];
			if (a.status == ip6nxdomain) {
				/* the prefix's own node: its children asked once, as above */
				if (n.nibbles.size() != p.nibbles.size() || n.nibbles.size() == 32)
					continue;
			} else if (a.status != ip6noerror) {
				keyed.emplace_back(key, ";; lookup failed: " + names[i] + " " + a.word);
				good = false;
				continue;
			}
			if (n.nibbles.size() == 32) {
				const std::string address = ip6full(n.nibbles) + "\t";
				std::transform(a.names.begin(), a.names.end(), std::back_inserter(keyed),
				               [&](const std::string &name) { return std::make_pair(key, address + name); });
				if (!a.names.empty() && !n.denied.empty())
					contradicted.push_back(n.denied);
				continue;
			}
			const std::string denied = a.status == ip6nxdomain ? n.nibbles : n.denied;
			for (char c = 0; c < 16; c++)
				next.push_back({n.nibbles + c, denied});
		}
		depth.swap(next);
	}
	std::sort(contradicted.begin(), contradicted.end());
	contradicted.erase(std::unique(contradicted.begin(), contradicted.end()), contradicted.end());
	for (const std::string &nibbles : contradicted) {
		std::string key;
		for (const char c : nibbles)
			key += hexdigits[static_cast<unsigned char>(c)];
		keyed.emplace_back(key, ";; NXDOMAIN, yet names below: " + ip6owner(nibbles));
		good = false;
	}
	/* the names of one address in their order too: a server may give them in any */
	std::sort(keyed.begin(), keyed.end());
	lines.clear();
	std::transform(keyed.begin(), keyed.end(), std::back_inserter(lines), [](auto &k) { return std::move(k.second); });
	return good;
}
