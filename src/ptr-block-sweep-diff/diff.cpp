/*
 * ptr-block-sweep-diff: what changed between two sweeps, given as two
 * directories of result files or as two result files.  One line per change
 * on standard output, in address order (tab-separated, or JSON with
 * --json); exit status as diff(1): 0 no
 * change, 1 changes, 2 trouble, with one line on standard error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "diff.h"

const char *progname = "ptr-block-sweep-diff";
std::vector<change> changes;
bool jsonout = false;

static const char usagetext[] =
	"Usage: ptr-block-sweep-diff [--json] OLD NEW\n"
	"  OLD and NEW: two directories of result files (ddd.ccc.bbb.0-24-inaddr.txt),\n"
	"  or two result files.  One line per change; exit status 0 no change,\n"
	"  1 changes, 2 trouble.\n"
	"  --json     each line a JSON object (JSON Lines), of the same fields\n"
	"  --help     print this text\n"
	"  --version  print the version\n";

/* Blocks in both are compared; a block in one alone is named, and read all the same for its trouble. */
static void comparedirs(const std::string &olddir, const std::string &newdir)
{
	const std::map<uint32_t, std::string> oldfiles = listblocks(olddir);
	const std::map<uint32_t, std::string> newfiles = listblocks(newdir);
	auto o = oldfiles.begin();
	auto n = newfiles.begin();
	resultread old;
	resultread neu;

	while (o != oldfiles.end() || n != newfiles.end()) {
		if (n == newfiles.end() || (o != oldfiles.end() && o->first < n->first)) {
			readresult(old, o->second, true, o->first);
			onlyinone(old, o->first, onlyold);
			++o;
		} else if (o == oldfiles.end() || n->first < o->first) {
			readresult(neu, n->second, true, n->first);
			onlyinone(neu, n->first, onlynew);
			++n;
		} else {
			readresult(old, o->second, true, o->first);
			readresult(neu, n->second, true, n->first);
			comparefiles(old, neu, o->first, blockplace(o->first));
			++o;
			++n;
		}
	}
}

/*
 * Two files: each must hold the block its own name gives, when it names
 * one.  Changes that belong to the whole block are shown at the block of
 * NEW's name, else of OLD's, else at NEW as it was given.
 */
static void comparetwo(const std::string &oldpath, const std::string &newpath)
{
	uint32_t oldblock = 0;
	uint32_t newblock = 0;
	const bool oldnamed = blockofname(oldpath, oldblock);
	const bool newnamed = blockofname(newpath, newblock);
	resultread old;
	resultread neu;

	readresult(old, oldpath, oldnamed, oldblock);
	readresult(neu, newpath, newnamed, newblock);
	if (newnamed)
		comparefiles(old, neu, newblock, blockplace(newblock));
	else if (oldnamed)
		comparefiles(old, neu, oldblock, blockplace(oldblock));
	else
		comparefiles(old, neu, 0, newpath);
}

int main(int argc, char *argv[])
{
	struct stat oldstat {};
	struct stat newstat {};
	const std::vector<const char *> operand = operands(argc, argv, usagetext, &jsonout);

	if (operand.size() != 2) {
		fputs(usagetext, stderr);
		return 2;
	}
	const char *oldpath = operand[0];
	const char *newpath = operand[1];

	if (stat(oldpath, &oldstat) != 0)
		trouble(std::string("cannot open ") + oldpath + ": " + strerror(errno));
	if (stat(newpath, &newstat) != 0)
		trouble(std::string("cannot open ") + newpath + ": " + strerror(errno));

	if (S_ISDIR(oldstat.st_mode) && S_ISDIR(newstat.st_mode))
		comparedirs(oldpath, newpath);
	else if (!S_ISDIR(oldstat.st_mode) && !S_ISDIR(newstat.st_mode))
		comparetwo(oldpath, newpath);
	else if (S_ISDIR(oldstat.st_mode))
		trouble(std::string(oldpath) + " is a directory and " + newpath + " is not: compare two directories or two files");
	else
		trouble(std::string(oldpath) + " is not a directory and " + newpath + " is: compare two directories or two files");

	printchanges();
	return changes.empty() ? 0 : 1;
}
