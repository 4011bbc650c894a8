/* The tool's judgement of a list, until the tool links it in: the declaration it will have. */
#ifndef PTR_BLOCK_SWEEP_JUDGESTUB_H
#define PTR_BLOCK_SWEEP_JUDGESTUB_H

#include <string>
#include <vector>

struct listblock {
	std::string block; /* "10.1.2.0/24" */
	int before;
	int after;
	std::string name; /* 010.001.002.0-24-inaddr.txt */
};
int judgelist(int dirfd, const char *list, std::vector<listblock> &blocks, std::string &out);

#endif
