/*
 * The run's records and what a job leaves, each a form of its own read by
 * a small strict parser: a line is the whole of its form or nothing, and
 * a NUL byte or any other control byte in a field refuses it.  A record
 * the program never writes so is not one of its own, whatever made it.
 */
#include <algorithm>

#include "parallel.h"

/* text holds decimal digits only, from 1 to most of them, the first no 0 unless alone (zero) */
static bool number(std::string_view text, size_t most, bool zero, long &value)
{
	if (text.empty() || text.size() > most)
		return false;
	if (text[0] == '0' && !(zero && text.size() == 1))
		return false;
	value = 0;
	for (const char c : text) {
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + (c - '0');
	}
	return true;
}

/* no control byte (below 0x20, or 0x7f), and not empty */
static bool plainfield(std::string_view text)
{
	if (text.empty())
		return false;
	for (const char c : text) {
		const auto u = static_cast<unsigned char>(c);
		if (u < 0x20 || u == 0x7f)
			return false;
	}
	return true;
}

/* the fields of line between tabs, exactly n of them */
static bool tabfields(std::string_view line, size_t n, std::vector<std::string_view> &fields)
{
	fields.clear();
	size_t at = 0;
	for (;;) {
		const size_t tab = line.find('\t', at);
		if (tab == std::string_view::npos) {
			fields.push_back(line.substr(at));
			break;
		}
		fields.push_back(line.substr(at, tab - at));
		at = tab + 1;
	}
	return fields.size() == n;
}

std::vector<std::string_view> recordlines(std::string_view text)
{
	std::vector<std::string_view> lines;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string_view::npos)
			end = text.size();
		lines.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return lines;
}

bool optionsrecord(std::string_view text, char &recordsflag, bool &batchflag)
{
	if (text.size() < 9 || text.substr(0, 8) != "records=" || (text[8] != '0' && text[8] != '1'))
		return false;
	recordsflag = text[8];
	const std::string_view rest = text.substr(9);
	batchflag = rest == "\nbatch=1\n";
	return rest == "\n" || batchflag;
}

bool idrecord(std::string_view text, std::string &id)
{
	if (text.size() == 13 && text[12] == '\n')
		text.remove_suffix(1);
	if (text.size() != 12)
		return false;
	if (!std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
		return false;
	id = std::string(text);
	return true;
}

bool doneline(std::string_view line, donerecord &d)
{
	std::vector<std::string_view> f;
	long seq = 0;
	long names = 0;

	if (!tabfields(line, 4, f) || !number(f[0], 9, false, seq) || (f[1] != "0" && f[1] != "2") ||
	    !number(f[2], 9, true, names) || !plainfield(f[3]))
		return false;
	d.seq = seq;
	d.status = f[1][0] - '0';
	d.names = names;
	d.host = std::string(f[3]);
	return true;
}

bool remoteline(std::string_view line)
{
	return plainfield(line) && line.find(',') == std::string_view::npos && line[0] != '@' && line.back() != ' ';
}

bool placingline(std::string_view line, long &seq)
{
	return number(line, 9, false, seq);
}

bool statustext(std::string_view text, int &status, std::string &host)
{
	std::vector<std::string_view> f;

	if (text.empty() || text.back() != '\n')
		return false;
	text.remove_suffix(1);
	if (!tabfields(text, 2, f) || (f[0] != "0" && f[0] != "2") || !plainfield(f[1]))
		return false;
	status = f[0][0] - '0';
	host = std::string(f[1]);
	return true;
}

bool joblogline(std::string_view line, joblogrecord &j)
{
	std::vector<std::string_view> f;
	long value = 0;

	tabfields(line, 0, f);
	const bool below = !f.empty() && f.size() >= 8 && !f[6].empty() && f[6][0] == '-';
	if (f.size() < 8 || !number(f[0], 9, true, j.seq) || !number(below ? f[6].substr(1) : f[6], 9, true, value))
		return false;
	j.exitval = static_cast<int>(below ? -value : value);
	if (!number(f[7], 9, true, value))
		return false;
	j.signal = static_cast<int>(value);
	j.host = std::string(f[1]);
	return true;
}

bool progresstext(std::string_view text, int &done)
{
	long value = 0;

	if (text.size() != 4 || text[3] != '\n')
		return false;
	for (size_t i = 0; i < 3; i++) {
		if (text[i] < '0' || text[i] > '9')
			return false;
		value = value * 10 + (text[i] - '0');
	}
	if (value > 256)
		return false;
	done = static_cast<int>(value);
	return true;
}
