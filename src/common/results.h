/*
 * Reading result files, shared by ptr-block-sweep-diff,
 * ptr-block-sweep-confirm and countnames: what a file holds and the count
 * of its names, the names of the files and the places they stand for, and
 * their command line; defined in results.cpp and the files it names.  How
 * they give up is common.h's.
 */
#ifndef PTR_BLOCK_SWEEP_RESULTS_H
#define PTR_BLOCK_SWEEP_RESULTS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "ipv4.h"

/* what a result file holds; an empty one (a block without names) fits either */
const int kindempty = 0;
const int kindnames = 1;   /* one bare name per line, as dig +short prints them */
const int kindrecords = 2; /* zone-file records, as the records wrapper prints them */

/* One result file as read. */
struct resultread {
	std::string path;
	int kind;
	bool failed;                                        /* it holds dig's ";;" lines */
	std::map<uint32_t, std::set<std::string>> records; /* address -> the names it finally has */
	std::map<std::string, int> names;                  /* bare name -> how often it stands there */
};

extern int sweepkind;        /* the kind of every non-empty file so far */
extern std::string kindpath; /* the first file that showed it */

std::map<uint32_t, std::string> listblocks(const std::string &dir);
void lowercase(std::string &to, std::string_view from);
/* a link given as a result file is followed, but where resultlinks is false (resultopen.cpp) */
extern bool resultlinks;
FILE *openresult(const std::string &path);
void digescape(std::string &to, std::string_view from);
void readresult(resultread &r, const std::string &path, bool inblock, uint32_t block);
/* the names a result file holds, by the project's one rule (resultcount.cpp) */
bool cnametarget(std::string_view name);
long countnames(const resultread &r);

#endif
