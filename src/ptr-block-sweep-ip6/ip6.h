/* Program-wide state of ptr-block-sweep-ip6, defined once in ip6.cpp. */
#ifndef PTR_BLOCK_SWEEP_IP6_H
#define PTR_BLOCK_SWEEP_IP6_H

#include <map>
#include <string>
#include <vector>

#include "common.h"

/* One prefix of the list: its nibbles, the first length/4 of the address, each 0 to 15. */
struct prefix6 {
	std::string nibbles; /* one char a nibble, its value 0 to 15 */
	int length;
	int linecount; /* its line in the list */
	std::string text;  /* as the messages write it, inet_ntop's form and the length */
};

/* what one answer said of a node */
const int ip6noreply = 0;  /* no answer that dig printed: a time-out, a server gone */
const int ip6noerror = 1;  /* something is there, or below */
const int ip6nxdomain = 2; /* nothing is there, nor below (RFC 8020) */
const int ip6referral = 3; /* NOERROR from a server that knows only who else to ask */
const int ip6other = 4;    /* any other status: SERVFAIL, REFUSED, ... */

/* One node's answer: its status (and the status's word for another one), and the PTR names of its answer. */
struct answer6 {
	int status;
	std::string word;
	std::vector<std::string> names;
};

/* exit statuses */
const int exitlookup = 2; /* a lookup failed, or a server broke RFC 8020 */
const int exitfile = 3;   /* a result file could not be written */

extern int dirfd6; /* the current directory, where the result files go */

/* the list, read whole; false (each bad line named on standard error) when a line is no prefix */
bool readip6list(const char *path, std::vector<prefix6> &prefixes);
/* the answers to the nodes, ip6.arpa names in lower case, in as few runs of dig as it takes */
void askip6nodes(const std::vector<std::string> &names, std::map<std::string, answer6> &answers);
/* the ip6.arpa name of a node, its nibbles from the top */
std::string ip6owner(const std::string &nibbles);
/* the walk of one prefix: the lines of its result file, sorted; true when nothing went wrong */
bool walkprefix(const prefix6 &p, std::vector<std::string> &lines);
/* the name of a prefix's result file */
std::string ip6filename(const prefix6 &p);
/* the lines into the result file, written beside it and renamed onto it; false (said on standard error) when not */
bool writeip6file(const std::string &name, const std::vector<std::string> &lines);
/* for a signal: the result file in the making removed */
void dropip6temp();

#endif
