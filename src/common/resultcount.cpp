/*
 * The one count of the names in a result file, as readresult reads it;
 * every summary and metric of the project counts this way.
 *  - Records: the names that each address finally has, the PTR data at the
 *    end of its CNAME chains; a CNAME is no name, and a name counts once
 *    for each address that has it.
 *  - Bare names: every name line, but the targets of RFC 2317 CNAMEs.
 *    dig +short prints an address's CNAME target (5.0-63.2.1.10.in-addr.arpa.)
 *    on a line of its own before the name it leads to, and a bare line
 *    does not say which it is: a line that is an in-addr.arpa name is taken
 *    for such a target, not a name.  A name that stands twice counts twice.
 * dig's ";;" lines and empty lines are no names.  The diff compares lines
 * as they stand: this rule is the count's alone.
 */
#include <numeric>

#include "results.h"

/* dig's spelling (dignames.cpp) ends in .in-addr.arpa., its dot no escaped one, in any case */
bool cnametarget(std::string_view name)
{
	static const std::string_view arpa = ".in-addr.arpa.";
	size_t backslashes = 0;

	if (name.size() <= arpa.size())
		return false;
	const size_t at = name.size() - arpa.size();
	std::string tail;
	lowercase(tail, name.substr(at));
	if (tail != arpa)
		return false;
	/* an odd run of backslashes before the dot escapes it: the dot is then part of a label */
	for (size_t i = at; i > 0 && name[i - 1] == '\\'; i--)
		backslashes++;
	return backslashes % 2 == 0;
}

long countnames(const resultread &r)
{
	const long records = std::accumulate(r.records.begin(), r.records.end(), 0L,
	                                     [](long n, const auto &entry) { return n + static_cast<long>(entry.second.size()); });
	return std::accumulate(r.names.begin(), r.names.end(), records, [](long n, const auto &entry) {
		return cnametarget(entry.first) ? n : n + entry.second;
	});
}
