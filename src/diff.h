/* Program-wide state of ptr-block-sweep-diff, defined once in diff.cpp. */
#ifndef PTR_BLOCK_SWEEP_DIFF_H
#define PTR_BLOCK_SWEEP_DIFF_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/* what a result file holds; an empty one (a block without names) fits either */
const int kindempty = 0;
const int kindnames = 1;   /* one bare name per line, as dig +short prints them */
const int kindrecords = 2; /* zone-file records, as the records wrapper prints them */

/* the kinds of change, in the order they are printed at one place */
const int failedold = 0;
const int failednew = 1;
const int onlyold = 2;
const int onlynew = 3;
const int gone = 4;
const int appeared = 5;

/* One result file as read. */
struct resultfile {
	std::string path;
	int kind;
	bool failed;                                        /* it holds dig's ";;" lines */
	std::map<uint32_t, std::set<std::string>> records; /* address -> the names it finally has */
	std::map<std::string, int> names;                  /* bare name -> how often it stands there */
};

/* One line of output. */
struct change {
	uint32_t key;      /* the address, or the block's first one: the output's order */
	int what;          /* failedold ... appeared */
	std::string place; /* the address or block as printed */
	std::string name;
};

extern const char *progname;         /* for the messages */
extern int sweepkind;                /* the kind of every non-empty file so far */
extern std::string kindpath;         /* the first file that showed it */
extern std::vector<change> changes;  /* everything found, sorted before printing */

[[noreturn]] void trouble(const std::string &message);
bool blockofname(const std::string &path, uint32_t &block);
std::string blockplace(uint32_t block);
std::string addressplace(uint32_t address);
FILE *openresult(const std::string &path);
void digescape(std::string &to, std::string_view from);
void readresult(resultfile &r, const std::string &path, bool inblock, uint32_t block);
void comparefiles(const resultfile &old, const resultfile &neu, uint32_t key, const std::string &place);
void onlyinone(const resultfile &r, uint32_t block, int what);
void printchanges();

#endif
