/* Program-wide state of ptr-block-sweep-diff, defined once in diff.cpp. */
#ifndef PTR_BLOCK_SWEEP_DIFF_H
#define PTR_BLOCK_SWEEP_DIFF_H

#include <cstdint>
#include <string>
#include <vector>

#include "results.h"

/* the kinds of change, in the order they are printed at one place */
const int failedold = 0;
const int failednew = 1;
const int onlyold = 2;
const int onlynew = 3;
const int gone = 4;
const int appeared = 5;

/* One line of output. */
struct change {
	uint32_t key;      /* the address, or the block's first one: the output's order */
	int what;          /* failedold ... appeared */
	std::string place; /* the address or block as printed */
	std::string name;
};

extern std::vector<change> changes; /* everything found, sorted before printing */
extern bool jsonout;                 /* --json: the lines as JSON objects */

void comparefiles(const resultread &old, const resultread &neu, uint32_t key, const std::string &place);
void onlyinone(const resultread &r, uint32_t block, int what);
void printchanges();

#endif
