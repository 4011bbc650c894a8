/* Program-wide state of ptr-block-sweep-confirm, defined once in confirm.cpp. */
#ifndef PTR_BLOCK_SWEEP_CONFIRM_H
#define PTR_BLOCK_SWEEP_CONFIRM_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "results.h"

/* what dig said of one name */
const int notasked = 0;
const int noanswer = 1; /* no reply, or none that dig printed */
const int noerror = 2;
const int nxdomain = 3;
const int refused = 4; /* any other status: SERVFAIL, REFUSED, ... */

/* the verdicts, in the order of their words */
const int confirmed = 0;
const int mismatch = 1;
const int noaddress = 2;
const int failed = 3;

/* One lookup: its status and the records of its answer, owners and CNAME targets in lower case. */
struct lookup {
	int status;
	std::vector<std::pair<std::string, std::string>> cnames; /* owner, target */
	std::vector<std::pair<std::string, uint32_t>> addresses; /* owner, A record */
};

extern std::set<std::pair<uint32_t, std::string>> ptrs; /* address, name as printed */
extern std::map<std::string, lookup> lookups;           /* by name in lower case */

bool lookable(const std::string &name);
void batchline(std::string &to, const std::string &name);
void asknames(const std::vector<std::string> &names);
bool chainend(const std::string &name, std::string &need);
int verdict(const std::string &printed, uint32_t address);

#endif
