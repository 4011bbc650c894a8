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

#include "common.h" /* progname: ptr-block-sweep-parallel */

extern const char *const rundir;  /* ptr-block-sweep-parallel.run */
extern const char *const hostrecord; /* ptr-block-sweep-parallel.hosts */
extern const char *const sshcmd;  /* the ssh command of every remote login */
const size_t resultlimit = 16 << 20; /* the most a block's result may hold */

/* --- the command line (cmdline.cpp) */
/* each job keeps one lookup in flight: this is the load on a resolver */
const int defaultjobs = 4;
void commandline(int argc, char *argv[]);
extern int jobs;           /* -j: blocks at once on each host */
extern bool records;       /* -r */
extern bool batch;         /* --batch */
extern bool resume;        /* --resume */
extern bool progress;      /* the progress line */
extern std::string list;   /* LIST as given */
extern std::string statusfile; /* --status-file FILE, or empty */

/* --- the DNS server of --server (server.cpp) */
extern std::string server;     /* ADDRESS, checked, or empty */
extern std::string serverport; /* PORT, 53 when none was given */
extern std::string serverdir;  /* runpath/engine/server, where its dig is, once made */
/* ADDRESS[#PORT] as given: its address and port, or false and why not (what it must be) */
bool serveraddress(const std::string &given, std::string &address, std::string &port, std::string &why);
/* the run's dig in engine/server, 0700, which runs realdig with @ADDRESS -p PORT; sets serverdir */
void makeserverdig(const std::string &realdig);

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
	long names;        /* the names found, once it ended */
};
extern std::vector<runblock> blocks;
size_t donecount(); /* the blocks with a donestatus */

/* --- the run's start: afresh, or the unfinished run's records read back (resume.cpp) */
void runoptions();   /* the options record, the id; a fresh run empties the run directory */
void readrecords();  /* known, earlier, and the blocks that "done" and "placing" name */
/* the blocks that stopped on a failed lookup leave "done", to be swept again; how many */
long sweepagain();

/* --- the run's end (finish.cpp) */
extern volatile int sig;  /* the signal that ends the run, or 0 */
extern bool inrun;        /* the run directory is checked and held */
extern bool discard;      /* the run directory goes at the end */
extern bool ending;       /* the blocks' engine has ended: a signal that came before ends no later engine run */
extern bool pastchecks;   /* the blocks' engine was started */
extern bool refused;      /* the tool refused the list */
extern std::string cause; /* why the run ended before its blocks, for the status file */
extern std::string lastnote;  /* the last diagnostic, without the program's name */
extern std::string outerror;  /* why the engine's output could not be written, or empty */
extern long long startedus;   /* the start, in microseconds of CLOCK_MONOTONIC */
/* the summary line's counts, once it is printed */
struct runcounts {
	long blocks;
	long swept;
	long stopped;
	long failed;
	long names;
	long long tenths;
	bool summed;
};
extern runcounts counts;
/* tenths of a second since the start */
long long tenths();
/* the run's last line, "N blocks, N swept, ..." */
void summary(long nblocks, long swept, long stopped, long failed, long names);
/* text on standard output; a write that fails ends the run, status 1 (listcheck.cpp) */
void putout(const std::string &text);
/* the program's own diagnostic, "ptr-block-sweep-parallel: TEXT", on standard error */
void note(const std::string &text);
/* ends the run with status, or by the signal that ended it; writes the status file */
[[noreturn]] void finish(int status);
/* the run directory cannot be written (a full disk): says why, status 3 */
[[noreturn]] void nowrite(const std::string &why);

/* --- the status file (statusfile.cpp) */
void openstatusdir();     /* FILE's directory, held from the command line on */
int writestatus(int status); /* the status file written; the status to end with */

/* --- files in the run directory, by its descriptor (rundir.cpp) */
void openrundir();        /* made, checked, locked; exits 3 when it is not this user's alone */
void makeengine();        /* the engine directory and its tmp, reachable through runpath */
std::string randomhex(size_t bytes);
/* a regular file of at most limit bytes, no link, read whole; its mode in *mode when asked */
bool readat(int dirfd, const std::string &name, size_t limit, std::string &text, mode_t *mode = nullptr);
/* text as the whole of name (or appended to it); 0 or the error */
int freshrun(const std::string &name); /* a new file of the run directory at name, what stood there gone */
int writerun(const std::string &name, const std::string &text, bool append);
bool isdirat(int dirfd, const std::string &name);  /* a directory, no link */
bool isfileat(int dirfd, const std::string &name); /* a regular file, no link */
std::vector<std::string> entriesat(int dirfd);     /* the names in a directory, . and .. not */
bool removeat(int dirfd, const std::string &name); /* a file or a tree, links never followed */
bool emptyrun();                                   /* everything in the run directory removed */
/* name's bytes, when it is a regular file, no link, of at most limit bytes */
bool readrun(const std::string &name, size_t limit, std::string &text);
/* text as the whole of name, made anew (nowrite when it cannot be) */
void putrun(const std::string &name, const std::string &text);
/* whether name is there in the run directory (a link included) */
bool inrundir(const std::string &name);
/* removes name, a file or a whole tree, never following a link */
void removerun(const std::string &name);

/* --- the records' forms (records.cpp) */
struct donerecord {
	long seq;         /* the block's place in the list */
	int status;       /* the tool's: 0 or 2 */
	long names;       /* the names found */
	std::string host; /* the login that swept it */
};
struct joblogrecord {
	long seq;
	std::string host;
	int exitval;
	int signal;
};
/* text's lines, without their newlines; a last line without one included */
std::vector<std::string_view> recordlines(std::string_view text);
/* "records=0|1\n", then "batch=1\n" or nothing */
bool optionsrecord(std::string_view text, char &recordsflag, bool &batchflag);
/* 12 hex digits, a newline or none */
bool idrecord(std::string_view text, std::string &id);
/* SEQ TAB 0|2 TAB NAMES TAB HOST */
bool doneline(std::string_view line, donerecord &d);
/* a remote host: no comma, no control byte, not @ first, no blank last */
bool remoteline(std::string_view line);
/* SEQ */
bool placingline(std::string_view line, long &seq);
/* a job's status file: 0|2 TAB HOST NEWLINE, all of it */
bool statustext(std::string_view text, int &status, std::string &host);
/* a line of GNU parallel's joblog, the header not */
bool joblogline(std::string_view line, joblogrecord &j);
/* a tool's progress file: 3 digits, 000 to 256, a newline */
bool progresstext(std::string_view text, int &done);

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

/* the signals handled from here on (the run directory is held) */
void handlesignals();
/* the engine's environment: none of the user's settings of GNU parallel */
void engineenv();
/* the blocks' run of the engine, its outputs escaped to ours, each block settled as it ends; its status */
int sweep(const std::vector<std::string> &args);
/* a running engine ended (SIGTERM to its group) and waited for */
void stopengine();

/* --- the progress line (progress.cpp) */
void startprogress(long todo);
void showprogress();
void endprogress();

/* --- the list, judged by the tool's parser (listcheck.cpp) */
void checklist();

/* --- escape.cpp */
/*
 * text's lines, each after prefix, as ptr-block-sweep-diff prints the
 * bytes of a name: a control byte or one from 0x7f up as \DDD, a
 * backslash as \\, a carriage return not just before the newline as \013.
 */
std::string escape(std::string_view text, std::string_view prefix = "");

/* --- settling the blocks that ended (settle.cpp) */
/* the blocks whose directories hold a status go in place; final: the last pass, which fails the others */
void settleblocks(bool final);
/* the block at seq is in "done": the latest of its name so far */
void noteblock(long seq);
/* the latest of each name taken anew from the blocks in "done", after some left it */
void relatest();
extern int hostfd; /* the host record, open while the engine runs */
/* the host record written from "done" (open: kept open for the blocks that end); the run's counts */
void hosts(bool open, long &swept, long &stopped, long &names);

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
