/* Program-wide state of ptr-block-sweep-blocks, defined once in blocks.cpp. */
#ifndef PTR_BLOCK_SWEEP_BLOCKS_H
#define PTR_BLOCK_SWEEP_BLOCKS_H

#include <cstddef>
#include <cstdint>

#include "common.h"

/*
 * A /24 block is its address shifted right by eight.  Only first octets 0
 * to 223 are ever marked: ptr-block-sweep sweeps no other.
 */
const uint32_t blocklimit = 224U << 16;

/* the longest prefix line worth reading; anything longer is no prefix */
const size_t linelimit = 100;

extern uint64_t marked[];     /* one bit per block, set for every block to print */
extern int badprefixes;       /* prefixes refused so far */

const char *parseprefix(const char *text, size_t len, uint32_t &first, uint32_t &count);
void markblocks(uint32_t first, uint32_t count);
void takeprefix(const char *where, const char *text, size_t len);
void refuse(const char *where, const char *text, size_t len, const char *why);
void readprefixes(const char *name);

#endif
