/*
 * The names of many result files counted by the project's one rule
 * (countnames in resultcount.cpp), each file read in a child that may give
 * up on it: for the nightly runner's countnames command and for
 * ptr-block-sweep-parallel as each block settles.
 */
#ifndef PTR_BLOCK_SWEEP_COUNTFILES_H
#define PTR_BLOCK_SWEEP_COUNTFILES_H

#include <string>
#include <vector>

/* The names each file holds, in their order; a file that cannot be read as
 * a result file counts 0, is named on standard error and clears allread. */
std::vector<long> countfiles(const std::vector<std::string> &files, bool &allread);

#endif
