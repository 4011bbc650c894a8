/*
 * The one reading of a line that dig printed (digline.cpp): what kind of
 * line it is, and a header's status.  The tool's batch mode, the reading
 * of result files and the confirmation judge dig's output by it; the
 * records wrapper (sh) keeps the same rules in its own words, and
 * tests/common/diglines.txt holds real lines of dig with their kinds.
 */
#ifndef PTR_BLOCK_SWEEP_DIGLINE_H
#define PTR_BLOCK_SWEEP_DIGLINE_H

#include <string_view>

/* a line that is no comment of dig's */
const int diganswer = 0;   /* a record, or a bare name as +short prints it */
const int digblank = 1;    /* empty: dig's line between the parts of an answer */
/* one ';': the commented-out parts of a message */
const int digquestion = 2; /* ";1.2.0.10.in-addr.arpa.  IN PTR" */
const int digremark = 3;   /* "; EDNS: version: 0, ...", "; COOKIE: ..." */
/* ";;": dig's own words */
const int digheader = 4;   /* ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 1" */
const int digsection = 5;  /* ";; ANSWER SECTION:", ";; OPT PSEUDOSECTION:" */
const int digcomment = 6;  /* of the answer in hand: ";; Got answer:", ";; flags: ...", ";; WARNING: ..." */
const int digwarning = 7;  /* of an answer dig then got, or of a server that did not give one */
const int digretry = 8;    /* that dig asks again: in TCP mode, after a BADCOOKIE, at the next server */
const int digfailed = 9;   /* a lookup that got no answer at all */

int digline(std::string_view line);
/* a line of dig's own words, ";;": one that a lookup's answer never holds */
bool digsaid(int kind);
/* the status a header line names ("NOERROR", up to the next comma), into status; false when it names none */
bool digstatus(std::string_view line, std::string_view &status);
/* the kind's name, as the table of dig's lines writes it */
const char *digkindname(int kind);

#endif
