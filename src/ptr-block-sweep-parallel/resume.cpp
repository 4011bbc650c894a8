/*
 * A run's start in its run directory: afresh (its state discarded, a new
 * id and options record), or with --resume the unfinished run's records
 * read back, each line of the form the program writes or the run is not
 * resumed at all.
 */
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include "parallel.h"

/* what a run's results depend on, which a resumed run must share */
void runoptions()
{
	const std::string mine = std::string("records=") + (records ? "1" : "0") + "\n" + (batch ? "batch=1\n" : "");
	/* A link at the blocks record is an unfinished run all the same, whose
	 * record is never read through it: its list does not match. */
	struct stat st {};
	resuming = resume && fstatat(runfd, "blocks", &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
	if (resuming) {
		std::string begun;
		if (!readrun("options", 100, begun))
			begun.clear();
		if (begun != mine) {
			char r = 0;
			bool b = false;
			if (!optionsrecord(begun, r, b)) {
				note("the unfinished run in " + here + "/" + rundir +
				     " cannot be resumed: its options record is not one of this script's");
				finish(3);
			}
			const char *with = records ? "without -r: resume it without -r" : "with -r: resume it with -r";
			if ((r == '1') == records)
				with = batch ? "without --batch: resume it without --batch" : "with --batch: resume it with --batch";
			note(std::string("the unfinished run in ") + rundir + " was begun " + with +
			     ", or start afresh without --resume");
			finish(1);
		}
		/* what a run killed outright left of its engine */
		for (const std::string &e : entriesat(runfd))
			if (e.compare(0, 7, "engine.") == 0)
				removerun(e);
	} else {
		discard = true;
		/* an unfinished run's state is discarded: this run starts afresh */
		if (!emptyrun()) {
			note(std::string("cannot empty ") + rundir + " in " + here);
			finish(3);
		}
		putrun("id", randomhex(6));
		putrun("options", mine);
	}
	std::string id;
	if (!readrun("id", 20, id) || !idrecord(id, runid)) {
		note("the unfinished run in " + here + "/" + rundir + " cannot be resumed: its id record is not one of this script's");
		finish(3);
	}
	work = std::string(progname) + "." + runid;
}

/* a record of the unfinished run is not one that this program writes; nothing of it is used */
[[noreturn]] static void unresumable(const std::string &what, size_t n)
{
	note("the unfinished run in " + here + "/" + rundir + " cannot be resumed: line " + std::to_string(n) + " of its " + what +
	     " record is not one of this script's");
	finish(3);
}

void readrecords()
{
	std::string text;
	known.insert(":");
	if (!resuming)
		return;
	if (!readrun("remotes", 1L << 30, text))
		unresumable("remotes", 1);
	size_t n = 0;
	for (const std::string_view line : recordlines(text)) {
		n++;
		if (!remoteline(line))
			unresumable("remotes", n);
		earlier.emplace_back(line);
		known.insert(std::string(line));
	}
	if (!readrun("done", 1L << 30, text))
		unresumable("done", 1);
	n = 0;
	for (const std::string_view line : recordlines(text)) {
		n++;
		donerecord d;
		if (!doneline(line, d) || d.seq > static_cast<long>(blocks.size()) ||
		    blocks[static_cast<size_t>(d.seq - 1)].donestatus >= 0 || known.count(d.host) == 0)
			unresumable("done", n);
		blocks[static_cast<size_t>(d.seq - 1)].donestatus = d.status;
		blocks[static_cast<size_t>(d.seq - 1)].names = d.names;
		noteblock(d.seq);
	}
	if (inrundir("placing")) {
		if (!readrun("placing", 1L << 30, text))
			unresumable("placing", 1);
		n = 0;
		for (const std::string_view line : recordlines(text)) {
			n++;
			long seq = 0;
			if (!placingline(line, seq) || seq > static_cast<long>(blocks.size()))
				unresumable("placing", n);
			blocks[static_cast<size_t>(seq - 1)].placed = true;
		}
	}
}


/*
 * A block whose sweep stopped on a failed lookup is not finished: the run
 * that resumes sweeps it again, as a block that never ended.  Its line
 * leaves the done record, written whole beside it and renamed onto it, so
 * that a run cut short at any point finds each block recorded once, or
 * not at all and swept again.  By now the placing record has served (the
 * first pass recorded every block it names, or found it failed); it goes
 * first, since it would take the stopped block's earlier result for the
 * one that a later sweep put in place.
 */
long sweepagain()
{
	std::string text;
	if (!resuming || !readrun("done", 1L << 30, text))
		return 0;
	std::string kept;
	long again = 0;
	for (const std::string_view line : recordlines(text)) {
		donerecord d;
		if (doneline(line, d) && d.status == 2 && d.seq <= static_cast<long>(blocks.size())) {
			runblock &b = blocks[static_cast<size_t>(d.seq - 1)];
			b.donestatus = -1;
			b.names = 0;
			b.placed = false;
			again++;
			continue;
		}
		kept += line;
		kept += "\n";
	}
	if (again == 0)
		return 0;
	removerun("placing");
	putrun("done.new", kept);
	if (renameat(runfd, "done.new", runfd, "done") != 0)
		nowrite("cannot rename done.new");
	relatest();
	return again;
}
