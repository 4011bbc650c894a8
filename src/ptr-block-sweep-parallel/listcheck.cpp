/*
 * The list, judged by the tool's own parser, linked in: the blocks in
 * list order, each with the empty lines before and after it (its run
 * prints the summaries that fall to it), or the tool's refusal as the tool
 * prints it.  The record "blocks" holds them, one a line: the place in the
 * list, the empty lines before, the block, the empty lines after, the
 * result file; a resumed run's record is the one this list gives, byte for
 * byte, or the run is not this list's.
 */
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "common.h"
#include "listjudge.h"
#include "parallel.h"

/* text on standard output; output that cannot be written ends the run, as it does the tool's */
void putout(const std::string &text)
{
	if (writeall(STDOUT_FILENO, text.data(), text.size()))
		return;
	note(std::string("write error: ") + strerror(errno != 0 ? errno : EIO));
	finish(1);
}

/* the first line of text, without its newline */
static std::string messageline(const std::string &text)
{
	return text.substr(0, text.find('\n'));
}

void checklist()
{
	std::vector<listblock> found;
	std::string said;
	const int judged = judgelist(herefd, list.c_str(), found, said);
	if (sig != 0)
		finish(1);
	if (judged == 1) {
		refused = true;
		cause = messageline(said);
		putout(said);
		finish(1);
	}
	if (judged != 0) {
		/* what the check said on standard error is there already */
		note(said);
		finish(3);
	}
	std::string record;
	for (size_t i = 0; i < found.size(); i++) {
		const listblock &l = found[i];
		record += std::to_string(i + 1) + "\t" + std::to_string(l.before) + "\t" + l.block + "\t" + std::to_string(l.after) +
		          "\t" + l.name + "\n";
		blocks.push_back({l.block, l.before, l.after, l.name, -1, false, false, false, false, 0});
	}
	if (resuming) {
		std::string begun;
		if (!readrun("blocks", 1L << 30, begun) || begun != record) {
			note(list + " does not match the unfinished run in " + rundir + " (without --resume a run starts afresh)");
			finish(1);
		}
	} else {
		putrun("blocks.new", record);
		if (renameat(runfd, "blocks.new", runfd, "blocks") != 0)
			nowrite("cannot rename blocks.new");
	}
	/* a list without a block asks for no lookup at all: the check was the run */
	if (found.empty()) {
		putout(said);
		summary(0, 0, 0, 0, 0);
		finish(0);
	}
}
