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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diff.h"

/* the answer being read */
static bool answeropen = false;
static uint32_t answeraddress = 0;
static std::string answerowner;
static std::set<std::string> answertargets;                     /* CNAME targets, lower case */
static std::set<std::string> answerseen;                        /* its records, to tell a new answer */
static std::vector<std::pair<std::string, std::string>> answercnames; /* owner, target */
static std::vector<std::pair<std::string, std::string>> answerptrs;   /* owner, name */

static std::string lowercase(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	return s;
}

/* 5.2.1.10.in-addr.arpa. (lower case) is the address 10.1.2.5 */
static bool addressofowner(const std::string &owner, uint32_t &address)
{
	static const std::string arpa = "in-addr.arpa";
	std::string::size_type at = 0;
	uint32_t octet[4] = {0, 0, 0, 0};
	std::string rest = owner;

	if (!rest.empty() && rest.back() == '.')
		rest.pop_back();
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
	if (rest.compare(at, std::string::npos, arpa) != 0)
		return false;
	address = octet[3] << 24 | octet[2] << 16 | octet[1] << 8 | octet[0];
	return true;
}

static std::vector<std::string> fieldsof(const std::string &line)
{
	std::vector<std::string> fields;
	std::string::size_type at = 0;

	while (at < line.size()) {
		const std::string::size_type start = line.find_first_not_of(" \t", at);
		if (start == std::string::npos)
			break;
		at = line.find_first_of(" \t", start);
		if (at == std::string::npos)
			at = line.size();
		fields.push_back(line.substr(start, at - start));
	}
	return fields;
}

/* a record's type as dig prints it: PTR, CNAME, TYPE65534 */
static bool istype(const std::string &field)
{
	if (field.empty() || field[0] < 'A' || field[0] > 'Z')
		return false;
	for (const char c : field)
		if ((c < 'A' || c > 'Z') && (c < '0' || c > '9'))
			return false;
	return true;
}

/* the names at the ends of the answer's CNAME chains, for its address */
static void finishanswer(resultfile &r)
{
	std::set<std::string> visited;
	std::vector<std::string> owners;

	if (!answeropen)
		return;
	std::set<std::string> &names = r.records[answeraddress];
	owners.push_back(answerowner);
	visited.insert(answerowner);
	while (!owners.empty()) {
		const std::string owner = owners.back();
		owners.pop_back();
		for (const auto &ptr : answerptrs)
			if (ptr.first == owner)
				names.insert(ptr.second);
		for (const auto &cname : answercnames)
			if (cname.first == owner && visited.insert(cname.second).second)
				owners.push_back(cname.second);
	}
	answeropen = false;
}

static std::string where(const std::string &path, long lineno)
{
	return path + ": line " + std::to_string(lineno);
}

static void readrecord(resultfile &r, const std::vector<std::string> &fields, long lineno, bool inblock,
                       uint32_t block)
{
	const std::string owner = lowercase(fields[0]);
	const std::string &type = fields[1];
	const std::string seenas = owner + " " + type + " " + fields[2];
	uint32_t address = 0;
	const bool isaddress = addressofowner(owner, address);

	/* a DNAME comes with the CNAME made from it, which is the one followed; other types name nothing */
	if (type != "PTR" && type != "CNAME")
		return;
	if (!answeropen || answerseen.count(seenas) != 0 ||
	    (isaddress && owner != answerowner && answertargets.count(owner) == 0)) {
		finishanswer(r);
		if (!isaddress)
			trouble(where(r.path, lineno) + ": a record of " + fields[0] + ", which is no address");
		if (inblock && (address & 0xffffff00U) != block)
			trouble(where(r.path, lineno) + ": " + addressplace(address) + " is not in the block " +
			        blockplace(block));
		answeropen = true;
		answeraddress = address;
		answerowner = owner;
		answertargets.clear();
		answerseen.clear();
		answercnames.clear();
		answerptrs.clear();
	}
	answerseen.insert(seenas);
	if (type == "CNAME") {
		answertargets.insert(lowercase(fields[2]));
		answercnames.emplace_back(owner, lowercase(fields[2]));
	} else {
		answerptrs.emplace_back(owner, fields[2]);
	}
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
	answeropen = false;

	errno = 0;
	while ((length = getline(&buf, &size, f)) >= 0) {
		std::string line(buf, static_cast<size_t>(length));
		lineno++;
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		if (line.compare(0, 2, ";;") == 0) {
			r.failed = true;
			continue;
		}
		const std::vector<std::string> fields = fieldsof(line);
		if (fields.empty())
			continue;
		if (fields.size() == 1) {
			setkind(r, kindnames, lineno);
			r.names[fields[0]]++;
		} else if (fields.size() >= 3 && istype(fields[1])) {
			setkind(r, kindrecords, lineno);
			readrecord(r, fields, lineno, inblock, block);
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
