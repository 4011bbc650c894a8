/*
 * libFuzzer harness over whole input files.  The tool's own reading loop,
 * line handler and sweep run unchanged in this process: the list is handed
 * to main as /proc/self/fd/N, exit() is wrapped (-Wl,--wrap=exit) to jump
 * back here with its status, and the one command a lookup would run is
 * checked instead of spawned.  Oracle: no crash or sanitizer report, a
 * status of 0, 1 or 2, and nothing on standard output but the tool's own
 * messages.
 */
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "../src/ptr-block-sweep/ptr-block-sweep.h"

int toolmain(int argc, char *argv[]);

extern "C" [[noreturn]] void __real_exit(int status);

static jmp_buf back;
static bool inrun = false;
static int exitstatus = 0;

extern "C" [[noreturn]] void __wrap_exit(int status)
{
	if (!inrun)
		__real_exit(status);
	exitstatus = status;
	longjmp(back, 1);
}

/* The shape of every command line; a failure on cue now and then, so that
 * the stopped-block path is fuzzed too. */
int runcommand(const char *command)
{
	static const std::regex shape(
		"dig \\+short -x (\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})"
		"( > |  >> )\\d{3}\\.\\d{3}\\.\\d{3}\\.0-24-inaddr\\.txt\n");
	if (strlen(command) > 62 || !std::regex_match(command, shape))
		abort();
	return loopcount == static_cast<uint32_t>(linecount * 37 % 300) ? 9 : 0;
}

/* Batch mode is never on here: its environment variable is not set. */
int runcapturedprogram(const char *const * /*argv*/, capture * /*out*/, capture * /*err*/, size_t /*limit*/, bool * /*toolong*/)
{
	abort();
}

/* No command is ever started here, so no signal has a lookup to reach. */
void passsignals(void (* /*beforedying*/)())
{
}

static void checkoutput(const std::string &out, int status)
{
	static const std::regex own(
		"Ready to perform 256 inverse address lookups for \\d+\\.\\d+\\.\\d+\\.0/24  linecount=\\d+\n"
		"|Lookups for \\d+\\.\\d+\\.\\d+\\.0/24 stopped at \\d+\\.\\d+\\.\\d+\\.\\d+: exit status 9\\.\n"
		"|Last line reached\\.  \\d+ prefix lines found \n");
	static const std::regex fatal(
		"Line length limit of 199 exceeded\\. Exiting\\.\n"
		"|Expecting (ddd in 0 to 223|ccc in 0 to 255|bbb in 0 to 255) range\\. Exiting\\.\n"
		"|(Expecting \"24\" after first first '/'|Expecting at least one zero before the slash"
		"|Could not find dot with 1, 2 or 3 zeroes before \"24\""
		"|Could not find second dot with proper format before before \"24\""
		"|Could not find third dot with proper format before \"24\""
		"|Could not find space or start of line before third dot with proper format before \"24\")"
		"\\. Exiting\\. p = \\d+ string = [^\n]*\n\n?");
	size_t at = 0;

	for (;;) {
		const size_t end = out.find('\n', at);
		if (end == std::string::npos)
			break;
		if (!std::regex_match(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(end) + 1, own))
			break;
		at = end + 1;
	}
	/* after the tool's running messages: one fatal message for status 1, nothing for 0 and 2 */
	const std::string rest = out.substr(at);
	bool good = false;
	if (status == 1)
		good = std::regex_match(rest, fatal);
	else if (status == 0 || status == 2)
		good = rest.empty();
	if (!good) {
		fprintf(stderr, "unexpected output or status %d: [%s]\n", status, rest.c_str());
		abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int listfd = memfd_create("list", 0);
	static int outfd = -1;
	static char listname[64];

	if (outfd < 0) {
		/* the tool's standard output goes to a memory file */
		fflush(stdout);
		outfd = memfd_create("out", 0);
		dup2(outfd, STDOUT_FILENO);
		snprintf(listname, sizeof listname, "/proc/self/fd/%d", listfd);
	}
	if (ftruncate(listfd, 0) != 0 || pwrite(listfd, data, size, 0) != static_cast<ssize_t>(size))
		abort();
	if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
		abort();

	linecount = 0;
	stoppedblocks = 0;
	inrun = true;
	if (setjmp(back) == 0) {
		char progname[] = "ptr-block-sweep";
		char *argv[] = {progname, listname, nullptr};
		exitstatus = toolmain(2, argv);
	}
	inrun = false;
	fflush(stdout);
	if (infile != nullptr)
		fclose(infile);
	infile = nullptr;

	std::string out;
	char buf[4096];
	ssize_t n;
	off_t off = 0;
	while ((n = pread(STDOUT_FILENO, buf, sizeof buf, off)) > 0) {
		out.append(buf, static_cast<size_t>(n));
		off += n;
	}
	checkoutput(out, exitstatus);
	return 0;
}
