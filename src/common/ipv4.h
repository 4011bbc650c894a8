/*
 * The IPv4 forms that the programs read and write, once each (ipv4.cpp):
 * an address as a dotted quad (192.0.2.1), as the owner of its PTR record
 * (1.2.0.192.in-addr.arpa.), and a /24 block as a place in a message
 * (192.0.2.0/24) and as the name of its result file
 * (192.000.002.0-24-inaddr.txt).  An address is a uint32_t, its first
 * octet highest; a block is the address of its host 0.
 */
#ifndef PTR_BLOCK_SWEEP_IPV4_H
#define PTR_BLOCK_SWEEP_IPV4_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

const size_t quadsize = 16;       /* 255.255.255.255 and its NUL */
const size_t resultnamesize = 28; /* ddd.ccc.bbb.0-24-inaddr.txt and its NUL */

/* what scanquad found */
const int quadread = 0;  /* four octets */
const int quadbad = 1;   /* no dotted quad */
const int quadabove = 2; /* an octet above 255 */

int scanquad(std::string_view text, size_t &at, uint32_t &address);
bool addressoftext(std::string_view text, uint32_t &address);
bool addressofowner(std::string_view owner, uint32_t &address);
size_t quadtext(char *to, uint32_t address);
std::string addressplace(uint32_t address);
std::string blockplace(uint32_t block);
void resultname(char *to, uint32_t block);
bool blockofname(const std::string &path, uint32_t &block);

#endif
