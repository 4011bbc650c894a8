/*
 * The list judged by the tool's own reading, linked into another program
 * (ptr-block-sweep-parallel) through the library pbstool: the tool's
 * reading loop and line handler run unchanged, in a child of the caller's,
 * with each block they accept recorded instead of swept, so that nothing
 * is ever started or asked (no dig, no shell, no PATH) and no file is
 * written anywhere.  listjudge.cpp says how.
 */
#ifndef PTR_BLOCK_SWEEP_LISTJUDGE_H
#define PTR_BLOCK_SWEEP_LISTJUDGE_H

#include <csignal>
#include <string>
#include <vector>

/* One block of the list, as the parallel driver's "blocks" record has it. */
struct listblock {
	std::string block; /* "10.1.2.0/24" */
	int before;        /* the empty lines before it (only the first block has any) */
	int after;         /* the empty lines after it, up to the next block */
	std::string name;  /* "010.001.002.0-24-inaddr.txt" */
};

/*
 * The list named list (as given: relative to dirfd when not absolute, and
 * named so in the tool's messages) judged as the tool judges it.
 * 0: blocks holds the list's blocks in order, out what the tool printed
 *    that is no block's own (the summaries "Last line reached. ...", all a
 *    list without blocks prints);
 * 1: the tool refused the list; out holds what it printed from the refusal
 *    on (its one message: a line it refused, or that the list could not be
 *    opened or read), blocks is empty;
 * 3: it could not be judged; out is why, one line without its newline
 *    ("ptr-block-sweep could not judge the list (...)"), and whatever the
 *    check said on standard error has gone to the caller's; blocks is empty.
 * The check runs in a child in the caller's process group with the
 * signals at their defaults (a signal from the terminal ends it with the
 * caller), which dies with the caller.  The caller's standard output and
 * error are flushed first, so that the child holds none of their buffers.
 */
int judgelist(int dirfd, const char *list, std::vector<listblock> &blocks, std::string &out);

/*
 * The process ID of the check in progress, 0 between checks: a signal
 * handler of the caller's that ends the run ends the check with
 * kill(judgepid, SIGTERM), when the list is a FIFO nobody writes to, and
 * judgelist then returns 3.
 */
extern volatile sig_atomic_t judgepid;

#endif
