/*
 * The forward lookups of a batch of names, in one dig: its batch mode
 * (dig -f) reads one query a line, "-q NAME -t A", and runs them one
 * after another; the display options come on its command line, after
 * those of a dig wrapper that names a server.  dig runs from an argument
 * vector (runcommand.h): no shell reads its words, and the names it reads
 * were checked beforehand (confirmname.cpp).  The batch file and dig's
 * standard error are files of our own, removed as soon as they are made:
 * dig reads the batch through /dev/fd, and a run cut short leaves nothing
 * behind.
 *
 * dig prints each answer with its comments (their kinds in digline.h):
 * the header, whose status line tells NOERROR and NXDOMAIN from SERVFAIL,
 * REFUSED and the rest, and the question, which says which name the answer
 * is for, then the answer's records.  A name whose answer does not come
 * (a time-out: dig says that no server could be reached and goes on with
 * the next) keeps the status noanswer.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "confirm.h"
#include "digline.h"
#include "runcommand.h"

static std::vector<std::string_view> fields; /* of the line being read */
static std::string owner;
static std::string text;

/* a file of our own, already removed from its directory */
static int scratchfile(int flags)
{
	const char *dir = getenv("TMPDIR");
	std::string path;
	int fd = -1;

	if (dir == nullptr || dir[0] != '/')
		dir = "/tmp";
	path = std::string(dir) + "/ptr-block-sweep-confirm.XXXXXX";
	fd = mkostemp(&path[0], flags);
	if (fd < 0)
		trouble("cannot make a file in " + std::string(dir) + ": " + strerror(errno));
	unlink(path.c_str());
	return fd;
}

static int statusofheader(std::string_view line)
{
	std::string_view status;
	if (!digstatus(line, status))
		return noanswer;
	if (status == "NOERROR")
		return noerror;
	if (status == "NXDOMAIN")
		return nxdomain;
	return refused;
}

/* dig's output, answer by answer, into the lookups of this batch */
static void readanswers(FILE *f, const std::set<std::string> &batch)
{
	char *buf = nullptr;
	size_t size = 0;
	ssize_t length = 0;
	int status = noanswer;
	int section = 0; /* 1 question, 2 answer */
	lookup *current = nullptr;
	uint32_t address = 0;

	while ((length = getline(&buf, &size, f)) >= 0) {
		std::string_view line(buf, static_cast<size_t>(length));
		if (!line.empty() && line.back() == '\n')
			line.remove_suffix(1);
		const int kind = digline(line);
		if (kind == digheader) {
			status = statusofheader(line);
			current = nullptr;
			section = 0;
		} else if (kind == digsection && line == ";; QUESTION SECTION:") {
			section = 1;
		} else if (kind == digsection && line == ";; ANSWER SECTION:") {
			section = 2;
		} else if (digsaid(kind)) {
			section = 0;
		} else if (kind == digquestion || kind == digremark) {
			/* the question section holds nothing but questions: every line of one ";" there is one */
			splitfields(fields, line.substr(1));
			if (section != 1 || fields.empty() || status == noanswer)
				continue;
			lowercase(owner, fields[0]);
			/* an answer to a name of this batch only, and the last one dig printed */
			if (batch.count(owner) == 0)
				continue;
			current = &lookups[owner];
			current->status = status;
			current->cnames.clear();
			current->addresses.clear();
		} else if (section == 2 && current != nullptr) {
			splitfields(fields, line);
			if (fields.size() != 3)
				continue;
			lowercase(owner, fields[0]);
			if (fields[1] == "CNAME") {
				lowercase(text, fields[2]);
				current->cnames.emplace_back(owner, text);
			} else if (fields[1] == "A" && addressoftext(fields[2], address)) {
				current->addresses.emplace_back(owner, address);
			}
		}
	}
	free(buf);
}

/* the first line dig wrote on its standard error, for a message; no control character reaches a terminal */
static std::string firstline(int fd)
{
	char said[512];
	const ssize_t n = pread(fd, said, sizeof said, 0);
	std::string line;

	for (ssize_t i = 0; i < n && said[i] != '\n'; i++) {
		const auto c = static_cast<unsigned char>(said[i]);
		line += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
	}
	return line.empty() ? line : ": " + line;
}

void asknames(const std::vector<std::string> &names)
{
	const int batch = scratchfile(0);
	const int errors = scratchfile(O_CLOEXEC);
	const std::string batchpath = "/dev/fd/" + std::to_string(batch);
	const char *const argv[] = {"dig", "+noshort", "+noall", "+comments", "+question", "+answer", "+nottlid", "+nocl",
	                            "-f", batchpath.c_str(), nullptr};
	std::set<std::string> asked;
	std::string lines;
	std::string line;
	int out[2] = {-1, -1};
	int status = 0;
	pid_t pid = 0;

	for (const std::string &name : names) {
		batchline(line, name);
		lines += line;
		asked.insert(name);
		lookups[name].status = noanswer;
	}
	if (!writeall(batch, lines.data(), lines.size()))
		trouble(std::string("cannot write the names for dig: ") + strerror(errno));
	if (pipe2(out, O_CLOEXEC) != 0)
		trouble(std::string("cannot run dig: ") + strerror(errno));
	const int started = startprogram(argv, out[1], errors, &pid);
	close(out[1]);
	if (started != 0)
		trouble(std::string("cannot run dig: ") + strerror(started));
	FILE *f = fdopen(out[0], "r");
	if (f == nullptr) {
		const int err = errno;
		close(out[0]);
		waitprogram(pid, &status);
		trouble(std::string("cannot run dig: ") + strerror(err));
	}
	readanswers(f, asked);
	fclose(f);
	close(batch);
	const int waited = waitprogram(pid, &status);
	if (waited != 0)
		trouble(std::string("cannot wait for dig: ") + strerror(waited));
	/* 9: some lookup got no reply, which its name shows */
	if (WIFSIGNALED(status))
		trouble("dig was killed by signal " + std::to_string(WTERMSIG(status)) + firstline(errors));
	if (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 9)
		trouble("dig failed with exit status " + std::to_string(WEXITSTATUS(status)) + firstline(errors));
	close(errors);
}
