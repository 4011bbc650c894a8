/*
 * Comparing one block's two files, and printing what changed.  Records
 * compare per address, each address's names as a set; bare names compare
 * per block, as a multiset, since a line does not say which address it
 * answers.  A block that failed in either sweep is named as failed, and
 * nothing else of it: a sweep cut short would show its missing names as
 * gone.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diff.h"

static void tell(uint32_t key, int what, const std::string &place, const std::string &name)
{
	changes.push_back(change{key, what, place, name});
}

/* a block in one sweep alone is named, and named as failed when it failed there */
void onlyinone(const resultread &r, uint32_t block, int what)
{
	tell(block, what, blockplace(block), "");
	if (r.failed)
		tell(block, what == onlyold ? failedold : failednew, blockplace(block), "");
}

static void comparerecords(const resultread &old, const resultread &neu)
{
	static const std::set<std::string> none;
	std::set<uint32_t> addresses;

	for (const auto &entry : old.records)
		addresses.insert(entry.first);
	for (const auto &entry : neu.records)
		addresses.insert(entry.first);
	for (const uint32_t address : addresses) {
		const auto o = old.records.find(address);
		const auto n = neu.records.find(address);
		const std::set<std::string> &oldnames = o == old.records.end() ? none : o->second;
		const std::set<std::string> &newnames = n == neu.records.end() ? none : n->second;
		for (const std::string &name : oldnames)
			if (newnames.count(name) == 0)
				tell(address, gone, addressplace(address), name);
		for (const std::string &name : newnames)
			if (oldnames.count(name) == 0)
				tell(address, appeared, addressplace(address), name);
	}
}

/* a name that stands twice in one sweep and once in the other is one change */
static void comparenames(const resultread &old, const resultread &neu, uint32_t key, const std::string &place)
{
	for (const auto &entry : old.names) {
		const auto n = neu.names.find(entry.first);
		for (int i = n == neu.names.end() ? 0 : n->second; i < entry.second; i++)
			tell(key, gone, place, entry.first);
	}
	for (const auto &entry : neu.names) {
		const auto o = old.names.find(entry.first);
		for (int i = o == old.names.end() ? 0 : o->second; i < entry.second; i++)
			tell(key, appeared, place, entry.first);
	}
}

void comparefiles(const resultread &old, const resultread &neu, uint32_t key, const std::string &place)
{
	if (old.failed)
		tell(key, failedold, place, "");
	if (neu.failed)
		tell(key, failednew, place, "");
	if (old.failed || neu.failed)
		return;
	/* an empty file compares with either kind; the two kinds never meet here */
	if (old.kind == kindrecords || neu.kind == kindrecords)
		comparerecords(old, neu);
	else
		comparenames(old, neu, key, place);
}

static bool inorder(const change &a, const change &b)
{
	if (a.key != b.key)
		return a.key < b.key;
	if (a.what != b.what)
		return a.what < b.what;
	return a.name < b.name;
}

/* the fields of the tab form, by the page's names: the block's own lines have no name */
static void printjson(const change &c, const char *what)
{
	static std::string line;

	if (c.what == gone || c.what == appeared)
		jsonline(line, {{"address", c.place}, {"change", what}, {"name", c.name}});
	else
		jsonline(line, {{"block", c.place}, {"change", what}});
	fwrite(line.data(), 1, line.size(), stdout);
}

void printchanges()
{
	static const char *const whattext[] = {"failed in old", "failed in new", "only in old", "only in new", "-", "+"};

	std::stable_sort(changes.begin(), changes.end(), inorder);
	for (const change &c : changes) {
		if (jsonout) {
			printjson(c, whattext[c.what]);
			continue;
		}
		fwrite(c.place.data(), 1, c.place.size(), stdout);
		fputc('\t', stdout);
		fputs(whattext[c.what], stdout);
		if (c.what == gone || c.what == appeared) {
			fputc('\t', stdout);
			fwrite(c.name.data(), 1, c.name.size(), stdout);
		}
		fputc('\n', stdout);
	}
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		trouble(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
}
