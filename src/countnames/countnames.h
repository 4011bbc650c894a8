/*
 * countnames, the internal command of ptr-block-sweep-parallel and
 * ptr-block-sweep-nightly that counts the names of result files by the
 * project's one rule (countnames in src/common/resultcount.cpp).
 * countnames.cpp holds the command line and the directories,
 * countfiles.cpp the reading of the files.
 */
#ifndef PTR_BLOCK_SWEEP_COUNTNAMES_H
#define PTR_BLOCK_SWEEP_COUNTNAMES_H

#include <string>
#include <vector>

/* The names each file holds, in their order; a file that cannot be read as
 * a result file counts 0, is named on standard error and clears allread. */
std::vector<long> countfiles(const std::vector<std::string> &files, bool &allread);

#endif
