/*
 * The PTR lookups of a batch of nodes, in one dig: its batch mode (dig -f)
 * reads one query a line, "-q NAME -t PTR", and runs them one after
 * another, a whole depth of the tree in one run.  dig is found on PATH,
 * so that a wrapper there names the server; the shell that starts it
 * reads only words of our own, and the names dig reads are made of
 * hexadecimal digits and dots alone.  The batch file is a file of our own,
 * removed as soon as it is made: dig reads it through /dev/fd, and a run
 * cut short leaves nothing behind.
 *
 * dig prints each answer with its comments (their kinds in digline.h):
 * the header, whose status line tells NOERROR and NXDOMAIN from SERVFAIL,
 * REFUSED and the rest; the question, which says which node the answer is
 * for; the answer's records; and the authority section, whose NS records
 * without an SOA make a NOERROR with no answer a referral: the server
 * knows only who else to ask, and says nothing of what is below.  A node
 * whose answer does not come (a time-out: dig says that no server could be
 * reached and goes on with the next) keeps the status ip6noreply.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "digline.h"
#include "ip6.h"
#include "results.h"
#include "runcommand.h"

/* a file of our own, already removed from its directory */
static int ip6scratch(int flags)
{
	const char *dir = getenv("TMPDIR");
	std::string path;

	if (dir == nullptr || dir[0] != '/')
		dir = "/tmp";
	path = std::string(dir) + "/ptr-block-sweep-ip6.XXXXXX";
	const int fd = mkostemp(&path[0], flags);
	if (fd < 0)
		trouble("cannot make a file in " + std::string(dir) + ": " + strerror(errno));
	unlink(path.c_str());
	return fd;
}

/* what a header says, its status's word kept for a failed node's line */
static void ip6header(std::string_view line, answer6 &a)
{
	std::string_view status;

	a.names.clear();
	if (!digstatus(line, status)) {
		a.status = ip6noreply;
		a.word = "no-reply";
		return;
	}
	a.word.assign(status);
	if (status == "NOERROR")
		a.status = ip6noerror;
	else if (status == "NXDOMAIN")
		a.status = ip6nxdomain;
	else
		a.status = ip6other;
}

/* dig's output, answer by answer, into the answers of the names asked */
static void ip6answers(FILE *f, std::map<std::string, answer6> &answers)
{
	std::vector<std::string_view> fields;
	std::string owner;
	char *buf = nullptr;
	size_t size = 0;
	ssize_t length = 0;
	answer6 heard{ip6noreply, "no-reply", {}};
	int section = 0; /* 1 question, 2 answer, 3 authority */
	answer6 *current = nullptr;
	bool ns = false;
	bool soa = false;
	bool records = false;

	/* a NOERROR with no record in its answer, and NS without SOA beside it, is a referral */
	auto judge = [&]() {
		if (current != nullptr && current->status == ip6noerror && !records && ns && !soa) {
			current->status = ip6referral;
			current->word = "referral";
		}
		current = nullptr;
	};
	while ((length = getline(&buf, &size, f)) >= 0) {
		std::string_view line(buf, static_cast<size_t>(length));
		if (!line.empty() && line.back() == '\n')
			line.remove_suffix(1);
		const int kind = digline(line);
		if (kind == digheader) {
			judge();
			ip6header(line, heard);
			section = 0;
		} else if (kind == digsection && line == ";; QUESTION SECTION:") {
			section = 1;
		} else if (kind == digsection && line == ";; ANSWER SECTION:") {
			section = 2;
		} else if (kind == digsection && line == ";; AUTHORITY SECTION:") {
			section = 3;
		} else if (digsaid(kind)) {
			/* a retry or a failure: what came of this answer so far is not its last word */
			if (kind == digretry || kind == digfailed)
				current = nullptr;
			if (kind == digfailed)
				heard = answer6{ip6noreply, "no-reply", {}};
			section = 0;
		} else if (kind == digquestion || kind == digremark) {
			/* the question section holds nothing but questions: every line of one ';' there is one */
			splitfields(fields, line.substr(1));
			if (section != 1 || fields.empty() || heard.status == ip6noreply)
				continue;
			lowercase(owner, fields[0]);
			const auto asked = answers.find(owner);
			/* an answer to a name of this batch only, and the last one dig printed */
			if (asked == answers.end())
				continue;
			current = &asked->second;
			*current = heard;
			ns = soa = records = false;
		} else if (kind == diganswer && current != nullptr && (section == 2 || section == 3)) {
			splitfields(fields, line);
			if (fields.size() < 3)
				continue;
			if (section == 2) {
				records = true;
				if (fields[1] == "PTR" && fields.size() == 3)
					current->names.emplace_back(fields[2]);
			} else if (fields[1] == "NS") {
				ns = true;
			} else if (fields[1] == "SOA") {
				soa = true;
			}
		}
	}
	judge();
	free(buf);
}

/* the first line dig wrote on its standard error, for a message; no control character reaches a terminal */
static std::string ip6firstline(const capture &err)
{
	std::string line;

	for (size_t i = 0; i < err.len && err.data[i] != '\n'; i++) {
		const auto c = static_cast<unsigned char>(err.data[i]);
		line += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
	}
	return line.empty() ? line : ": " + line;
}

void askip6nodes(const std::vector<std::string> &names, std::map<std::string, answer6> &answers)
{
	const int batch = ip6scratch(0);
	/*
	 * Through the shell, whose words here are all our own, so that the
	 * walker takes a signal while it reads what dig prints (runcommand.h);
	 * +noshort: a ~/.digrc of +short would print nothing dig's comments
	 * could be read by.
	 */
	const std::string command = "exec dig +noshort +noall +comments +question +answer +authority +nottlid +nocl -f /dev/fd/" +
	                            std::to_string(batch);
	/* far more than any depth prints: some 400 bytes an answer */
	const size_t limit = size_t{1} << 30;
	capture out{nullptr, 0, 0};
	capture err{nullptr, 0, 0};
	bool toolong = false;
	std::string lines;

	for (const std::string &name : names) {
		lines += "-q " + name + " -t PTR\n";
		answers[name] = answer6{ip6noreply, "no-reply", {}};
	}
	if (!writeall(batch, lines.data(), lines.size()))
		trouble(std::string("cannot write the names for dig: ") + strerror(errno));
	const int status = runcaptured(command.c_str(), &out, &err, limit, &toolong);
	close(batch);
	if (toolong)
		trouble("dig printed more than " + std::to_string(limit) + " bytes");
	/* 9: some lookup got no reply, which its node's line shows */
	if (status == 127)
		trouble("cannot run dig" + ip6firstline(err));
	if (status > 128)
		trouble("dig was killed by signal " + std::to_string(status - 128) + ip6firstline(err));
	if (status != 0 && status != 9)
		trouble("dig failed with exit status " + std::to_string(status) + ip6firstline(err));
	if (out.len > 0) {
		FILE *f = fmemopen(out.data, out.len, "r");
		if (f == nullptr)
			trouble(std::string("cannot read what dig printed: ") + strerror(errno));
		ip6answers(f, answers);
		fclose(f);
	}
	free(out.data);
	free(err.data);
}
