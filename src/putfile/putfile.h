/*
 * putfile, the internal command of ptr-block-sweep-nightly that writes its
 * files in directories that others may write too: every step on an open
 * descriptor, or on a name relative to the directory's descriptor, so
 * that no name swapped for a link between two steps is followed.
 * putfile.cpp holds the command line, putfilewrite.cpp the write and
 * putfileread.cpp the read of the file it replaces.
 */
#ifndef PTR_BLOCK_SWEEP_PUTFILE_H
#define PTR_BLOCK_SWEEP_PUTFILE_H

#include <string>

#include <sys/types.h>

/* The directory DIR, opened so that it is a directory and not a link to
 * one; -1 with why set when it cannot be had. */
int opendirectory(const char *dir, std::string &why);
/* Standard input into NAME in the directory dirfd, whole, with MODE: 0,
 * or -1 with why set and the file that NAME was left as it was. */
int putfile(int dirfd, const char *name, mode_t mode, std::string &why);
/* NAME in the directory dirfd on standard output, its first limit bytes,
 * when it is a regular file of this user's with no other name; nothing
 * when it is not there or is anything else.  0, or -1 with why set. */
int readown(int dirfd, const char *name, size_t limit, std::string &why);

#endif
