/*
 * The fields of a line as dig prints records and the result files hold
 * them: words between runs of spaces and tabs, views into the line.
 */
#include "common.h"

static bool blankchar(char c)
{
	return c == ' ' || c == '\t';
}

void splitfields(std::vector<std::string_view> &fields, std::string_view line)
{
	size_t at = 0;

	fields.clear();
	while (at < line.size()) {
		while (at < line.size() && blankchar(line[at]))
			at++;
		const size_t start = at;
		while (at < line.size() && !blankchar(line[at]))
			at++;
		if (at > start)
			fields.push_back(line.substr(start, at - start));
	}
}
