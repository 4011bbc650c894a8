/*
 * Reading a block's batch as dig prints it with its comments and its
 * question (+noall +answer +comments +question +nottlid +nocl): one answer
 * after another, each a header whose status tells NOERROR and NXDOMAIN
 * from SERVFAIL, REFUSED and the rest, then the question, which names the
 * host the answer is for, then the records, "OWNER TYPE DATA" with blanks
 * between the three.  dig asks the lookups in the file's order; between
 * two answers it says what became of the next lookup's tries (a time-out,
 * a late answer's ID mismatch), which is no part of any answer, and when
 * none was answered, that no server could be reached.
 *
 * A host stands on the batch's answer when exactly one answer came for it,
 * its status was NOERROR or NXDOMAIN and each record is a PTR, a CNAME or
 * a DNAME: "dig +short" prints those as the data alone, one a line, in the
 * order of the answer, with the same escapes.  Every other host (no
 * answer, two, another status, another type) is in doubt and is asked
 * again alone.  A line that fits nowhere in that order makes the whole
 * batch unreadable.
 *
 * The records wrapper prints a batch in a form of its own: each answer's
 * header and question, a blank line, then its records with no section
 * line before them, each as a lookup through the wrapper prints it.  Such
 * records are kept whole, whatever their type: the host's lines are then
 * those of its lookup in records mode.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "digline.h"
#include "ptr-block-sweep.h"

namespace {

/* where the reading stands in an answer */
const int between = 0;   /* before an answer, or after one ended */
const int inhead = 1;    /* after its header, before its question */
const int inquestion = 2; /* after the question, before the blank line that ends it */
const int afterquestion = 3; /* where the answer's records may begin */
const int inrecords = 4; /* in the answer's records */
const int inwhole = 5;   /* in the records of the wrapper's form, kept whole */

/* a blank between two words of dig's line */
bool wordgap(char c)
{
	return c == ' ' || c == '\t';
}

/* the first word of line, and line past it and the blanks after it */
std::string_view word(std::string_view &line)
{
	size_t end = 0;
	while (end < line.size() && !wordgap(line[end]))
		end++;
	const std::string_view w = line.substr(0, end);
	while (end < line.size() && wordgap(line[end]))
		end++;
	line.remove_prefix(end);
	return w;
}

/* the host of the block an owner "H.C.B.A.in-addr.arpa." names, or -1 */
int hostof(std::string_view owner, std::string_view suffix)
{
	if (owner.size() <= suffix.size() || owner.substr(owner.size() - suffix.size()) != suffix)
		return -1;
	const std::string_view number = owner.substr(0, owner.size() - suffix.size());
	if (number.size() > 3 || (number.size() > 1 && number[0] == '0'))
		return -1;
	int host = 0;
	for (const char c : number) {
		if (c < '0' || c > '9')
			return -1;
		host = host * 10 + (c - '0');
	}
	return host <= 255 ? host : -1;
}

} // namespace

bool readbatch(const char *data, size_t len, uint32_t first, batchanswer answers[256])
{
	/* ".C.B.A.in-addr.arpa." of block A.B.C */
	char suffixtext[32];
	snprintf(suffixtext, sizeof suffixtext, ".%u.%u.%u.in-addr.arpa.", first >> 8 & 255, first >> 16 & 255, first >> 24);
	const std::string_view suffix(suffixtext);

	for (int h = 0; h < 256; h++) {
		answers[h].doubt = true;
		answers[h].text.clear();
	}
	int state = between;
	int next = 0;        /* the first host no answer or failure has been read for */
	int current = -1;    /* the host of the answer being read; -1 none, or one answered twice */
	bool good = false;   /* the header's status is NOERROR or NXDOMAIN */

	for (size_t at = 0; at < len;) {
		const char *end = static_cast<const char *>(memchr(data + at, '\n', len - at));
		if (end == nullptr)
			return false;
		std::string_view line(data + at, static_cast<size_t>(end - (data + at)));
		at = static_cast<size_t>(end - data) + 1;
		const int kind = digline(line);
		std::string_view status;

		switch (kind) {
		case digheader:
			if (state == inhead || state == inquestion || !digstatus(line, status))
				return false;
			good = status == "NOERROR" || status == "NXDOMAIN";
			state = inhead;
			current = -1;
			break;
		case digquestion: {
			if (state != inhead)
				return false;
			line.remove_prefix(1);
			const int host = hostof(word(line), suffix);
			if (host < 0)
				return false;
			if (host < next) {
				/* a second answer for a host: neither stands */
				answers[host].doubt = true;
				current = -1;
			} else {
				next = host + 1;
				current = host;
				answers[host].doubt = !good;
			}
			state = inquestion;
			break;
		}
		case digblank:
			if (state == inquestion)
				state = afterquestion;
			else if (state == inrecords || state == inwhole)
				state = between;
			break;
		case digremark:
			if (state != inhead)
				return false;
			break;
		case digcomment:
			/* ";; Got answer:" comes before the header, the others after it */
			if (line == ";; Got answer:" ? state == inhead || state == inquestion : state != inhead)
				return false;
			break;
		case digsection:
			if (line == ";; ANSWER SECTION:") {
				if (state != afterquestion)
					return false;
				state = inrecords;
			} else if (state != inhead) {
				return false;
			}
			break;
		case diganswer: {
			const std::string_view whole = line;
			if (state == afterquestion)
				state = inwhole;
			if (state != inrecords && state != inwhole)
				return false;
			word(line);
			const std::string_view type = word(line);
			if (line.empty())
				return false;
			if (current < 0)
				break;
			if (state == inwhole) {
				answers[current].text.append(whole.data(), whole.size());
				answers[current].text.push_back('\n');
			} else if (type == "PTR" || type == "CNAME" || type == "DNAME") {
				answers[current].text.append(line.data(), line.size());
				answers[current].text.push_back('\n');
			} else {
				answers[current].doubt = true;
			}
			break;
		}
		case digwarning:
		case digretry:
			/* of the next lookup's tries: the answer before has ended */
			if (state == inhead || state == inquestion)
				return false;
			state = between;
			break;
		case digfailed:
			if (state == inhead || state == inquestion || next > 255)
				return false;
			next++;
			state = between;
			break;
		default:
			return false;
		}
	}
	return state != inhead && state != inquestion;
}
