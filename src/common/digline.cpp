/*
 * What a line of dig's output is (digline.h).  dig 9.18 writes its own
 * words on lines that begin with ";;", and the parts of a message that are
 * not records (the question, the EDNS options) commented out with one ";";
 * every other line is an answer's: a record, or with +short a bare name.
 * Each rule below is checked in its order, the first that holds gives the
 * kind.
 */
#include "digline.h"

static bool startswith(std::string_view line, std::string_view start)
{
	return line.substr(0, start.size()) == start;
}

static bool endswith(std::string_view line, std::string_view end)
{
	return line.size() >= end.size() && line.substr(line.size() - end.size()) == end;
}

/*
 * The lines of dig's own words that tell of the answer in hand, beside its
 * header: the sections, and the comments that come between them.
 */
static int ofanswer(std::string_view line)
{
	/* ";; ANSWER SECTION:", ";; QUESTION SECTION:", ...; the EDNS options' own */
	if ((startswith(line, ";; ") && endswith(line.substr(3), " SECTION:")) || line == ";; OPT PSEUDOSECTION:")
		return digsection;
	/* dig's "WARNING:" in capitals is of the answer in hand (recursion
	   requested but not available); its "Warning:" is of one that came amiss */
	if (line == ";; Got answer:" || startswith(line, ";; flags: ") || startswith(line, ";; WARNING: "))
		return digcomment;
	return -1;
}

/*
 * That dig asks again, which it says only with its comments on: the
 * answer that then comes (or not) tells how the lookup ended.
 */
static bool retries(std::string_view line)
{
	if (line == ";; Truncated, retrying in TCP mode." || startswith(line, ";; BADCOOKIE, retrying") ||
	    startswith(line, ";; BADVERS, retrying with EDNS version "))
		return true;
	/* ";; Got SERVFAIL reply from ::1, trying next server" */
	const size_t from = line.find(" from ", 7);
	return startswith(line, ";; Got ") && from != std::string_view::npos && endswith(line.substr(from + 6), ", trying next server");
}

int digline(std::string_view line)
{
	if (line.empty())
		return digblank;
	if (!startswith(line, ";"))
		return diganswer;
	/* the question names its owner right after the ";"; a remark begins with a blank */
	if (!startswith(line, ";;"))
		return line.size() > 1 && line[1] != ' ' && line[1] != '\t' ? digquestion : digremark;
	/* a header's prefix is dig's own, whatever its status says */
	if (startswith(line, ";; ->>HEADER<<- "))
		return digheader;
	/*
	 * dig's last word when it gives up ("no servers could be reached", after
	 * ";; connection timed out; " in older wordings), wherever it stands in
	 * the line; and the records wrapper's for an answer whose status is
	 * neither NOERROR nor NXDOMAIN.
	 */
	if (line.find("no servers could be reached") != std::string_view::npos || startswith(line, ";; lookup failed:"))
		return digfailed;
	const int kind = ofanswer(line);
	if (kind >= 0)
		return kind;
	if (retries(line))
		return digretry;
	/*
	 * Any other: a time-out or a refused connection before a try that was
	 * answered, an ID mismatch, "Got SERVFAIL reply from": none is an
	 * answer, and none tells that the lookup failed.
	 */
	return digwarning;
}

bool digsaid(int kind)
{
	return kind >= digheader;
}

bool digstatus(std::string_view line, std::string_view &status)
{
	const size_t at = line.find(", status: ");
	if (at == std::string_view::npos)
		return false;
	status = line.substr(at + 10);
	status = status.substr(0, status.find(','));
	return true;
}

const char *digkindname(int kind)
{
	static const char *const names[] = {"answer",  "blank",   "question", "remark", "header",
	                                    "section", "comment", "warning",  "retry",  "failed"};
	return kind >= diganswer && kind <= digfailed ? names[kind] : "?";
}
