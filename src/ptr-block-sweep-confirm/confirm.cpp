/*
 * ptr-block-sweep-confirm: whether the names of a sweep's PTR records lead
 * back to their addresses.  Given directories of result files or result
 * files, in records mode, it asks dig for the A records of every name
 * (one dig per file; a name asked once) and prints one line per PTR,
 *     ADDRESS<TAB>NAME<TAB>STATUS
 * (or, with --json, a JSON object of the three) in address order, by name within an address.  Exit status 0 when every
 * PTR is confirmed, 1 when one is not, 2 for trouble, with one line on
 * standard error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "confirm.h"

const char *progname = "ptr-block-sweep-confirm";
std::set<std::pair<uint32_t, std::string>> ptrs;
std::map<std::string, lookup> lookups;

static const char usagetext[] =
	"Usage: ptr-block-sweep-confirm [--json] DIR|FILE...\n"
	"  Directories of result files (ddd.ccc.bbb.0-24-inaddr.txt) of a sweep in\n"
	"  records mode, or result files.  For every PTR name, whether its A record\n"
	"  is the address: one line ADDRESS, NAME, STATUS (confirmed, mismatch,\n"
	"  no-address, failed); exit status 0 all confirmed, 1 not, 2 trouble.\n"
	"  --json     each line a JSON object (JSON Lines), of the same fields\n"
	"  --json-fd=N  the lines as JSON Lines on file descriptor N as well\n"
	"  --help     print this text\n"
	"  --version  print the version\n";

static const char *const verdicttext[] = {"confirmed", "mismatch", "no-address", "failed"};

/* one file's PTRs, and the lookups of their names that nothing asked yet, to their chains' ends */
static void confirmfile(const std::string &path, bool inblock, uint32_t block)
{
	static resultread r;
	std::set<std::string> names;
	std::vector<std::string> ask;
	std::string key;
	std::string need;

	/* each file is taken alone: one holding bare names is trouble of its own */
	sweepkind = kindempty;
	readresult(r, path, inblock, block);
	if (r.kind == kindnames)
		trouble(path + ": bare names, which say no address: confirming needs a sweep in records mode");
	for (const auto &entry : r.records) {
		for (const std::string &name : entry.second) {
			if (!lookable(name)) {
				std::string message = path;
				message += ": " + addressplace(entry.first);
				message += " has the PTR " + name;
				trouble(message + ", which is no name that dig prints");
			}
			ptrs.emplace(entry.first, name);
			lowercase(key, name);
			names.insert(key);
		}
	}
	for (;;) {
		ask.clear();
		for (const std::string &name : names) {
			if (chainend(name, need))
				continue;
			lookup &l = lookups[need];
			if (l.status != notasked)
				continue;
			/* a CNAME's target from dig that dig could not ask */
			if (!lookable(need)) {
				l.status = refused;
				continue;
			}
			l.status = noanswer;
			ask.push_back(need);
		}
		if (ask.empty())
			break;
		asknames(ask);
	}
}

static void confirmpath(const char *arg)
{
	struct stat st {};

	if (stat(arg, &st) != 0)
		trouble(std::string("cannot open ") + arg + ": " + strerror(errno));
	if (S_ISDIR(st.st_mode)) {
		for (const auto &file : listblocks(arg))
			confirmfile(file.second, true, file.first);
	} else {
		uint32_t block = 0;
		const bool named = blockofname(arg, block);
		confirmfile(arg, named, block);
	}
}

int main(int argc, char *argv[])
{
	bool all = true;
	bool json = false;
	int jsonfd = -1;
	std::string line;
	std::string jsonlines;
	const std::vector<const char *> inputs = operands(argc, argv, usagetext, &json, &jsonfd);

	if (inputs.empty()) {
		fputs(usagetext, stderr);
		return 2;
	}
	for (const char *input : inputs)
		confirmpath(input);
	for (const auto &ptr : ptrs) {
		const int v = verdict(ptr.second, ptr.first);
		const std::string place = addressplace(ptr.first);
		all = all && v == confirmed;
		jsonline(line, {{"address", place}, {"name", ptr.second}, {"status", verdicttext[v]}});
		if (jsonfd >= 0)
			jsonlines += line;
		if (json) {
			fwrite(line.data(), 1, line.size(), stdout);
		} else {
			printf("%s\t%s\t%s\n", place.c_str(), ptr.second.c_str(), verdicttext[v]);
		}
	}
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		trouble(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
	/* the same lines again, for a caller that keeps both forms of one run */
	if (jsonfd >= 0 && !writeall(jsonfd, jsonlines.data(), jsonlines.size()))
		trouble(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
	return all ? 0 : 1;
}
