/*
 * Reading one result file.  Each line is one of
 *  - a bare name, as dig +short prints it (one field);
 *  - a record, as the records wrapper has dig print it: owner, type and
 *    data, separated by blanks or tabs (dig aligns them with either);
 *  - one of dig's own ";;" lines (digline.h): a failed lookup when it says
 *    that no server could be reached (dig's last word when it gives up,
 *    exit status 9), or it is the records wrapper's "lookup failed" line
 *    (an answer whose status is neither NOERROR nor NXDOMAIN); any other
 *    is a warning about an answer that dig then got (a time-out before a
 *    retry that was answered, an ID mismatch), and names nothing;
 *  - empty.
 * A file holds names or records, never both; one with neither is empty,
 * a block without names, and fits a sweep of either kind.
 *
 * Records come as the answers of the block's lookups, one after another.
 * An answer begins at a record of the address looked up; the records after
 * it belong to it as long as their owner is that address or the target of
 * one of its CNAMEs (RFC 2317 classless delegation), or is no address at
 * all.  The names an address has are the PTR data at the end of its CNAME
 * chains, in whatever order the server gave them.  BIND serves thousands
 * of PTR records for one address when told to, and a chain of CNAMEs can
 * be as long: the answer's records are indexed as they come, so that the
 * time to read an answer grows with its records, not with their square.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "digline.h"
#include "results.h"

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

static std::unordered_set<std::string> answerkeys;    /* recordkey of each of its records */
static std::unordered_set<std::string> answertargets; /* the targets of its CNAMEs */
static std::string key;                              /* of the line being read */

/* The answer's records in the order of their owners, to be found by owner;
 * and per place there, whether that owner's records were taken already. */
static std::vector<size_t> byowner;
static std::vector<char> taken;
static std::vector<size_t> pending;

static std::vector<std::string_view> fields; /* of the line being read */
static std::string owner;                    /* its first field in lower case */
static std::string data;                     /* its third, in lower case for a CNAME */

/* a record's type as dig prints it: PTR, CNAME, TYPE65534 */
static bool istype(std::string_view field)
{
	if (field.empty() || field[0] < 'A' || field[0] > 'Z')
		return false;
	return std::all_of(field.begin(), field.end(),
	                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

/* a record as one string: no field holds a newline */
static void recordkey(std::string &to, std::string_view of, bool cname, std::string_view what)
{
	to.assign(of);
	to += cname ? "\nC\n" : "\nP\n";
	to += what;
}

/* clear() costs as many steps as the set once had buckets: after a large answer, start afresh */
static void clearindex(std::unordered_set<std::string> &set)
{
	if (set.bucket_count() > 64)
		std::unordered_set<std::string>().swap(set);
	else
		set.clear();
}

/* the place in byowner of the first record whose owner is name; byowner.size() when none */
static size_t ownerplace(std::string_view name)
{
	const auto at = std::lower_bound(byowner.begin(), byowner.end(), name,
	                                 [](size_t i, std::string_view n) { return answer[i].owner < n; });
	if (at == byowner.end() || answer[*at].owner != name)
		return byowner.size();
	return static_cast<size_t>(at - byowner.begin());
}

/* the names at the ends of the answer's CNAME chains, for its address */
static void finishanswer(resultread &r)
{
	if (answerlength == 0)
		return;
	std::set<std::string> &names = r.records.emplace_hint(r.records.end(), answeraddress, std::set<std::string>())->second;
	byowner.resize(answerlength);
	std::iota(byowner.begin(), byowner.end(), size_t{0});
	std::sort(byowner.begin(), byowner.end(), [](size_t a, size_t b) { return answer[a].owner < answer[b].owner; });
	taken.assign(answerlength, 0);
	pending.clear();
	pending.push_back(ownerplace(answer[0].owner));
	taken[pending.back()] = 1;
	while (!pending.empty()) {
		size_t at = pending.back();
		pending.pop_back();
		const std::string &from = answer[byowner[at]].owner;
		for (; at < byowner.size() && answer[byowner[at]].owner == from; at++) {
			const answerrecord &a = answer[byowner[at]];
			if (!a.cname) {
				names.insert(a.data);
				continue;
			}
			const size_t to = ownerplace(a.data);
			if (to < byowner.size() && taken[to] == 0) {
				taken[to] = 1;
				pending.push_back(to);
			}
		}
	}
	answerlength = 0;
	clearindex(answerkeys);
	clearindex(answertargets);
}

/* the answer being read holds this record already, or leads to this owner */
static bool inanswer(bool cname, std::string_view data, bool &leadsto)
{
	leadsto = owner == answer[0].owner || answertargets.count(owner) != 0;
	recordkey(key, owner, cname, data);
	return answerkeys.count(key) != 0;
}

static std::string where(const std::string &path, long lineno)
{
	return path + ": line " + std::to_string(lineno);
}

static void readrecord(resultread &r, long lineno, bool inblock, uint32_t block)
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
		digescape(data, fields[2]);
	const bool isaddress = addressofowner(owner, address);
	if (answerlength == 0 || inanswer(cname, data, leadsto) || (isaddress && !leadsto)) {
		finishanswer(r);
		if (!isaddress) {
			digescape(key, fields[0]);
			trouble(where(r.path, lineno) + ": a record of " + key + ", which is no address");
		}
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
	recordkey(key, owner, cname, data);
	answerkeys.insert(key);
	if (cname)
		answertargets.insert(data);
}

static const char *kindtext(int kind)
{
	return kind == kindrecords ? "records" : "bare names";
}

static void setkind(resultread &r, int kind, long lineno)
{
	if (r.kind != kindempty && r.kind != kind)
		trouble(where(r.path, lineno) + ": " + (kind == kindrecords ? "a record among bare names" : "a bare name among records"));
	r.kind = kind;
}

void readresult(resultread &r, const std::string &path, bool inblock, uint32_t block)
{
	FILE *f = openresult(path);
	char *buf = nullptr;
	size_t size = 0;
	ssize_t length = 0;
	long lineno = 0;
	int err = 0;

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
		const int kind = digline(line);
		if (digsaid(kind)) {
			if (kind == digfailed)
				r.failed = true;
			continue;
		}
		splitfields(fields, line);
		if (fields.empty())
			continue;
		if (fields.size() == 1) {
			setkind(r, kindnames, lineno);
			digescape(data, fields[0]);
			r.names[data]++;
		} else if (fields.size() >= 3 && istype(fields[1])) {
			setkind(r, kindrecords, lineno);
			readrecord(r, lineno, inblock, block);
		} else {
			trouble(where(path, lineno) + ": neither a name nor a record");
		}
	}
	/* getline fails without the error flag when memory runs out: only the end of the file ends it well */
	err = errno;
	if (ferror(f) != 0 || feof(f) == 0) {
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
