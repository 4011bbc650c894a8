/*
 * ptr-block-sweep-parallel: sweeps the blocks of a list several at a time,
 * on this machine or on others over ssh, with GNU parallel as the engine.
 * Every block is swept by one run of ptr-block-sweep on that block alone, in
 * a directory of its own inside the run directory: a finished block is one
 * rename away from its place, and the work of a run that was cut short is
 * still there for --resume.
 *
 * One process owns the run's state: it starts the engine, reads what the
 * engine prints, settles the blocks as they end, keeps the records and
 * shows the progress line.  Everything in the run directory is reached
 * through its descriptor, and everything read back there (the records,
 * what the jobs and the remote hosts left) is parsed as data of strict
 * forms (records.cpp).
 *
 * The program-wide variables and every function that two files call.
 */
#ifndef PTR_BLOCK_SWEEP_PARALLEL_H
#define PTR_BLOCK_SWEEP_PARALLEL_H

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

extern const char *progname;      /* ptr-block-sweep-parallel */
extern const char *const rundir;  /* ptr-block-sweep-parallel.run */
extern const char *const sshcmd;  /* the ssh command of every remote login */
const size_t resultlimit = 16 << 20; /* the most a block's result may hold */

/* --- the command line (parallel.cpp) */
extern int jobs;           /* -j: blocks at once on each host */
extern bool records;       /* -r */
extern bool batch;         /* --batch */
extern bool resume;        /* --resume */
extern bool progress;      /* the progress line */
extern std::string list;   /* LIST as given */
extern std::string statusfile; /* --status-file FILE, or empty */

/* --- the hosts: every login as N/LOGIN, ":" this machine (parallel.cpp) */
extern std::vector<std::string> logins;  /* every -S login, with its jobs: "4/host", "2/:" */
extern std::vector<std::string> remotes; /* the remote ones, without the jobs: "host" */
extern std::vector<std::string> earlier; /* the remote hosts of the run's earlier runs (the remotes record) */
extern std::set<std::string> known;      /* the hosts a status may name: ":", remotes, earlier */

/* --- where things are (parallel.cpp, rundir.cpp) */
extern std::string here;       /* the current directory's absolute name, for messages */
extern int herefd;             /* the current directory, held since the start */
extern int runfd;              /* the run directory, opened once, locked */
extern std::string runpath;    /* "/proc/self/fd/N": the run directory as the engine reaches it */
extern std::string engine;     /* the engine directory's name in the run directory, "engine.XXXXXXXXXX" */
extern std::string enginetmp;  /* runpath/engine/tmp: the engine's --tmpdir and the jobs' TMPDIR */
extern std::string libdir;     /* lib/ptr-block-sweep beside bin/, absolute */
extern std::string recdir;     /* libdir/records in records mode, else empty */
extern std::string tool;       /* ptr-block-sweep, absolute */
extern std::string runid;      /* the id record's 12 hex digits */
extern std::string work;       /* the run's directory on each remote host: ptr-block-sweep-parallel.ID */
extern bool resuming;          /* an unfinished run goes on */

/* --- the blocks, by their place in the list: blocks[seq - 1] */
struct runblock {
	std::string block; /* 10.1.2.0/24 */
	int before;        /* the empty lines before it */
	int after;         /* and after it */
	std::string name;  /* its result file, 010.001.002.0-24-inaddr.txt */
	int donestatus;    /* the tool's status (0, 2) once it is in "done", else -1 */
	bool bad;          /* what came back is not what a job writes */
	bool large;        /* its result was over resultlimit */
	bool unplaced;     /* it ended but could not be put in place or fetched; said so */
	bool placed;       /* in the placing record: its result is in place already */
};
extern std::vector<runblock> blocks;
size_t donecount(); /* the blocks with a donestatus */

/* --- the run's end (finish.cpp) */
extern volatile int sig;  /* the signal that ends the run, or 0 */
extern bool inrun;        /* the run directory is checked and held */
extern bool discard;      /* the run directory goes at the end */
/* the program's own diagnostic, "ptr-block-sweep-parallel: TEXT", on standard error */
void note(const std::string &text);
/* ends the run with status, or by the signal that ended it; writes the status file */
[[noreturn]] void finish(int status);
/* the run directory cannot be written (a full disk): says why, status 3 */
[[noreturn]] void nowrite(const std::string &why);

/* --- files in the run directory, by its descriptor (rundir.cpp) */
/* name's bytes, when it is a regular file, no link, of at most limit bytes */
bool readrun(const std::string &name, size_t limit, std::string &text);
/* text as the whole of name, made anew (nowrite when it cannot be) */
void putrun(const std::string &name, const std::string &text);
/* whether name is there in the run directory (a link included) */
bool inrundir(const std::string &name);
/* removes name, a file or a whole tree, never following a link */
void removerun(const std::string &name);

/* --- the engine (engine.cpp) */
/*
 * GNU parallel --plain --will-cite --tmpdir enginetmp ARGS, standard input
 * /dev/null, its standard output into the run directory's file out and its
 * standard error into err (each made anew; an empty name: /dev/null), in a
 * process group of its own that ends with the program; waits for it, the
 * signals handled (a signal ends it by SIGTERM).  Its exit status, 128+N
 * when signal N ended it, -1 when it could not be started.
 */
int runengine(const std::vector<std::string> &args, const std::string &out, const std::string &err);

/* --- escape.cpp */
/*
 * text's lines, each after prefix, as ptr-block-sweep-diff prints the
 * bytes of a name: a control byte or one from 0x7f up as \DDD, a
 * backslash as \\, a carriage return not just before the newline as \013.
 */
std::string escape(std::string_view text, std::string_view prefix = "");

/* --- settling the blocks that ended (settle.cpp) */
/* the blocks whose directories hold a status go in place; final: the last pass, which fails the others */
void settle(bool final);

/* --- remote hosts (remote.cpp)
 * logins/remotes: the -S logins as given (remotes: every one but ":").
 * uselogins: the logins the run sweeps on (N/LOGIN, ":" this machine's
 * included); userremotes: their remote hosts, those that passed the check.
 * work: the run's directory under each host's login directory.
 * runpath/engine: where the job and records/dig are copied for
 * --basefile (runpath + "/" + engine + "/./job").
 * blocks[seq - 1].donestatus/.name/.unplaced: what sweepup fetches, and
 * marks when it cannot be fetched; a block whose directory here holds
 * "status" has come back already (inrundir(seq + "/status")).
 * sig: stop checking once a signal came.
 * The local jobs start in ".." (the job's PBSP_RUN) once a remote login
 * is used: remoteoptions sets PBSP_RUN in the environment then.
 */
extern std::vector<std::string> uselogins;
extern std::vector<std::string> userremotes;
/*
 * Called once, before any block, when blocks are left to sweep and remotes
 * is not empty: sets uselogins (the ":" logins first, as given, then each
 * remote one that passed) and userremotes; notes each host left out, with
 * the reason.  The caller says "no host left to sweep on".
 */
void checkhosts();
void remoteoptions(std::vector<std::string> &opts); /* the engine's options for remote logins */
void sweepup(const std::vector<std::string> &hosts);

#endif
