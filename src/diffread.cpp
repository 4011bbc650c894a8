/*
 * Reading one result file.  Each line is one of
 *  - a bare name, as dig +short prints it (one field);
 *  - a record, as the records wrapper has dig print it: owner, type and
 *    data, separated by blanks or tabs (dig aligns them with either);
 *  - one of dig's own ";;" lines, which it prints when a lookup fails;
 *  - empty.
 * A file holds names or records, never both; one with neither is empty,
 * a block without names, and fits a sweep of either kind.
 *
 * Records come as the answers of the block's lookups, one after another.
 * An answer begins at a record of the address looked up; the records after
 * it belong to it as long as their owner is that address or the target of
 * one of its CNAMEs (RFC 2317 classless delegation), or is no address at
 * all.  The names an address has are the PTR data at the end of its CNAME
 * chains, in whatever order the server gave them.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "diff.h"

/* One record of the answer being read; owners and CNAME targets in lower case. */
struct answerrecord {
	std::string owner;
	std::string data;
	bool cname;
};

/*
 * The answer being read: its first answerlength records.  The vector only
 * grows, so that its strings keep their room from one answer to the next;
 * a /16 has tens of thousands of answers.
 */
static std::vector<answerrecord> answer;
static size_t answerlength = 0;
static uint32_t answeraddress = 0;

static std::vector<std::string_view> fields; /* of the line being read */
static std::string owner;                    /* its first field in lower case */
static std::string data;                     /* its third, in lower case for a CNAME */

/* owners compare without case, as DNS names do; in ASCII alone, whatever the locale */
static char lowerchar(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

static void lowercase(std::string &to, std::string_view from)
{
	to.assign(from);
	std::transform(to.begin(), to.end(), to.begin(), lowerchar);
}

/* 5.2.1.10.in-addr.arpa. (lower case) is the address 10.1.2.5 */
static bool addressofowner(std::string_view rest, uint32_t &address)
{
	static const std::string_view arpa = "in-addr.arpa";
	size_t at = 0;
	uint32_t octet[4] = {0, 0, 0, 0};

	if (!rest.empty() && rest.back() == '.')
		rest.remove_suffix(1);
	for (uint32_t &value : octet) {
		int digits = 0;
		while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9' && digits < 4) {
			value = value * 10 + static_cast<uint32_t>(rest[at] - '0');
			at++;
			digits++;
		}
		if (digits == 0 || digits > 3 || value > 255 || at >= rest.size() || rest[at] != '.')
			return false;
		at++;
	}
	if (rest.substr(at) != arpa)
		return false;
	address = octet[3] << 24 | octet[2] << 16 | octet[1] << 8 | octet[0];
	return true;
}

static bool blankchar(char c)
{
	return c == ' ' || c == '\t';
}

static void splitfields(std::string_view line)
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

/* a record's type as dig prints it: PTR, CNAME, TYPE65534 */
static bool istype(std::string_view field)
{
	if (field.empty() || field[0] < 'A' || field[0] > 'Z')
		return false;
	return std::all_of(field.begin(), field.end(),
	                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

/* the names at the ends of the answer's CNAME chains, for its address */
static void finishanswer(resultfile &r)
{
	std::vector<std::string_view> owners;
	std::vector<std::string_view> visited;

	if (answerlength == 0)
		return;
	std::set<std::string> &names = r.records.emplace_hint(r.records.end(), answeraddress, std::set<std::string>())->second;
	owners.push_back(answer[0].owner);
	visited.push_back(answer[0].owner);
	while (!owners.empty()) {
		const std::string_view from = owners.back();
		owners.pop_back();
		for (size_t i = 0; i < answerlength; i++) {
			const answerrecord &a = answer[i];
			if (a.owner != from)
				continue;
			if (!a.cname)
				names.insert(a.data);
			else if (std::find(visited.begin(), visited.end(), a.data) == visited.end()) {
				visited.push_back(a.data);
				owners.push_back(a.data);
			}
		}
	}
	answerlength = 0;
}

/* the answer being read holds this record already, or leads to this owner */
static bool inanswer(bool cname, std::string_view data, bool &leadsto)
{
	leadsto = owner == answer[0].owner;
	for (size_t i = 0; i < answerlength; i++) {
		const answerrecord &a = answer[i];
		if (a.owner == owner && a.cname == cname && a.data == data)
			return true;
		if (a.cname && a.data == owner)
			leadsto = true;
	}
	return false;
}

static std::string where(const std::string &path, long lineno)
{
	return path + ": line " + std::to_string(lineno);
}

static void readrecord(resultfile &r, long lineno, bool inblock, uint32_t block)
{
	const std::string_view type = fields[1];
	const bool cname = type == "CNAME";
	uint32_t address = 0;
	bool leadsto = false;

	/* a DNAME comes with the CNAME made from it, which is the one followed; other types name nothing */
	if (type != "PTR" && !cname)
		return;
	lowercase(owner, fields[0]);
	if (cname)
		lowercase(data, fields[2]);
	else
		data.assign(fields[2]);
	const bool isaddress = addressofowner(owner, address);
	if (answerlength == 0 || inanswer(cname, data, leadsto) || (isaddress && !leadsto)) {
		finishanswer(r);
		if (!isaddress)
			trouble(where(r.path, lineno) + ": a record of " + std::string(fields[0]) + ", which is no address");
		if (inblock && (address & 0xffffff00U) != block)
			trouble(where(r.path, lineno) + ": " + addressplace(address) + " is not in the block " +
			        blockplace(block));
		answeraddress = address;
	}
	if (answerlength == answer.size())
		answer.emplace_back();
	answerrecord &a = answer[answerlength++];
	a.owner = owner;
	a.cname = cname;
	a.data = data;
}

static const char *kindtext(int kind)
{
	return kind == kindrecords ? "records" : "bare names";
}

static void setkind(resultfile &r, int kind, long lineno)
{
	if (r.kind != kindempty && r.kind != kind)
		trouble(where(r.path, lineno) + ": " + (kind == kindrecords ? "a record among bare names" : "a bare name among records"));
	r.kind = kind;
}

void readresult(resultfile &r, const std::string &path, bool inblock, uint32_t block)
{
	FILE *f = fopen(path.c_str(), "re");
	char *buf = nullptr;
	size_t size = 0;
	ssize_t length = 0;
	long lineno = 0;
	int err = 0;

	if (f == nullptr)
		trouble("cannot open " + path + ": " + strerror(errno));
	r.path = path;
	r.kind = kindempty;
	r.failed = false;
	r.records.clear();
	r.names.clear();
	answerlength = 0;

	errno = 0;
	while ((length = getline(&buf, &size, f)) >= 0) {
		std::string_view line(buf, static_cast<size_t>(length));
		lineno++;
		if (!line.empty() && line.back() == '\n')
			line.remove_suffix(1);
		if (line.substr(0, 2) == ";;") {
			r.failed = true;
			continue;
		}
		splitfields(line);
		if (fields.empty())
			continue;
		if (fields.size() == 1) {
			setkind(r, kindnames, lineno);
			r.names[std::string(fields[0])]++;
		} else if (fields.size() >= 3 && istype(fields[1])) {
			setkind(r, kindrecords, lineno);
			readrecord(r, lineno, inblock, block);
		} else {
			trouble(where(path, lineno) + ": neither a name nor a record");
		}
	}
	err = errno;
	if (ferror(f) != 0) {
		free(buf);
		fclose(f);
		trouble("cannot read " + path + ": " + strerror(err != 0 ? err : EIO));
	}
	free(buf);
	fclose(f);
	finishanswer(r);

	/* one comparison, one kind: names and records do not compare */
	if (r.kind == kindempty)
		return;
	if (sweepkind == kindempty) {
		sweepkind = r.kind;
		kindpath = path;
	} else if (sweepkind != r.kind) {
		trouble("mixed formats: " + kindpath + " holds " + kindtext(sweepkind) + ", " + path + " " +
		        kindtext(r.kind) + "; compare two sweeps of one kind");
	}
}
