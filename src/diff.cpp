/*
 * ptr-block-sweep-diff: what changed between two sweeps, given as two
 * directories of result files or as two result files.  One line per change
 * on standard output, in address order; exit status as diff(1): 0 no
 * change, 1 changes, 2 trouble, with one line on standard error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "diff.h"

const char *progname = "ptr-block-sweep-diff";
int sweepkind = kindempty;
std::string kindpath;
std::vector<change> changes;

void trouble(const std::string &message)
{
	fprintf(stderr, "%s: %s\n", progname, message.c_str());
	exit(2);
}

static const char usagetext[] =
	"Usage: ptr-block-sweep-diff OLD NEW\n"
	"  OLD and NEW: two directories of result files (ddd.ccc.bbb.0-24-inaddr.txt),\n"
	"  or two result files.  One line per change; exit status 0 no change,\n"
	"  1 changes, 2 trouble.\n"
	"  --help     print this text\n"
	"  --version  print the version\n";

/* after what a user asked for: it must have reached standard output */
[[noreturn]] static void done()
{
	if (fflush(stdout) != 0 || ferror(stdout) != 0)
		trouble(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
	exit(0);
}

/*
 * The options, wherever they stand before "--", as GNU tools take them;
 * what is left in operand are OLD and NEW, or the count that is wrong.
 */
static int options(int argc, char *argv[], char *operand[2])
{
	int n = 0;
	bool more = true;

	for (int i = 1; i < argc; i++) {
		if (more && strcmp(argv[i], "--") == 0) {
			more = false;
		} else if (more && strcmp(argv[i], "--help") == 0) {
			fputs(usagetext, stdout);
			done();
		} else if (more && strcmp(argv[i], "--version") == 0) {
			printf("%s %s\n", progname, PBS_VERSION);
			done();
		} else if (more && argv[i][0] == '-' && argv[i][1] != '\0') {
			fprintf(stderr, "%s: unknown option %s\n%s", progname, argv[i], usagetext);
			exit(2);
		} else {
			if (n < 2)
				operand[n] = argv[i];
			n++;
		}
	}
	return n;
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
			if (c < '0' || c > '9')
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

std::string addressplace(uint32_t address)
{
	char text[16];

	snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 255, address >> 8 & 255, address & 255);
	return text;
}

std::string blockplace(uint32_t block)
{
	return addressplace(block) + "/24";
}

static std::string joinpath(const std::string &dir, const std::string &name)
{
	if (!dir.empty() && dir.back() == '/')
		return dir + name;
	return dir + "/" + name;
}

/* the result files of a directory, by block; every other name is passed over */
static std::map<uint32_t, std::string> listblocks(const std::string &dir)
{
	std::map<uint32_t, std::string> files;
	DIR *d = opendir(dir.c_str());
	const struct dirent *entry = nullptr;
	uint32_t block = 0;

	if (d == nullptr)
		trouble("cannot read the directory " + dir + ": " + strerror(errno));
	errno = 0;
	while ((entry = readdir(d)) != nullptr) {
		if (blockofname(entry->d_name, block))
			files[block] = joinpath(dir, entry->d_name);
		errno = 0;
	}
	if (errno != 0)
		trouble("cannot read the directory " + dir + ": " + strerror(errno));
	closedir(d);
	return files;
}

/* Blocks in both are compared; a block in one alone is named, and read all the same for its trouble. */
static void comparedirs(const std::string &olddir, const std::string &newdir)
{
	const std::map<uint32_t, std::string> oldfiles = listblocks(olddir);
	const std::map<uint32_t, std::string> newfiles = listblocks(newdir);
	auto o = oldfiles.begin();
	auto n = newfiles.begin();
	resultfile old;
	resultfile neu;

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
	resultfile old;
	resultfile neu;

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
	char *operand[2] = {nullptr, nullptr};

	if (options(argc, argv, operand) != 2) {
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
