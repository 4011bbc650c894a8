/*
 * Starting programs, the one way every program here starts them
 * (runcommand.cpp): a command line through /bin/sh -c, as the tool runs
 * each lookup, or a program from an argument vector found on PATH, as the
 * tool runs a batch's dig and the confirmation runs its own.  Never
 * through system(3), whose ways are wrong here; these are the
 * differences, each for a reason:
 *  - SIGINT and SIGQUIT are not ignored while the command runs: system
 *    ignores them, and dig exits 0 when interrupted, so a Ctrl-C would only
 *    lose one answer and the sweep would go on.  Here an interrupt ends the
 *    whole run.
 *  - In a program that passes signals on (passsignals), the command runs
 *    in a process group of its own, and the program passes SIGINT,
 *    SIGQUIT, SIGTERM and SIGHUP on to that group before it dies by the
 *    same signal, so that a signal sent to the program alone (by kill or
 *    a supervisor) ends the lookup in progress as well, instead of leaving
 *    it to append to a result file after the run has ended.  SIGTSTP is
 *    passed on likewise and the group is continued when the program is,
 *    so that Ctrl-Z and fg stop and resume the lookup with it.  In any
 *    other program the command stays in the program's process group,
 *    where the terminal's signals reach both.
 *  - Signals that were ignored when the program started (nohup, a
 *    script's background job) stay ignored, in the program and in its
 *    commands.
 *  - The signals the program handles are unblocked at start, whatever mask
 *    it inherited: blocked, they would keep it from ending or stopping,
 *    and its commands, which get its mask, from ending with it.
 *  - The program waits for its own children whatever SIGCHLD setting it
 *    inherited.
 *  - The command's standard input is /dev/null: a dig wrapper that reads
 *    it (ssh does) must not swallow a list read from standard input.
 */
#ifndef PTR_BLOCK_SWEEP_RUNCOMMAND_H
#define PTR_BLOCK_SWEEP_RUNCOMMAND_H

#include <cstddef>

#include <sys/types.h>

/* What a command printed on one output, in memory of malloc's, at most the limit its run was given. */
struct capture {
	char *data;
	size_t len;
	size_t cap;
};

/*
 * From here on, signals that end the program or stop it are passed on to
 * the command in progress, as above; beforedying (async-signal-safe, may
 * be nullptr) runs just before the program dies by one.
 */
void passsignals(void (*beforedying)());
/*
 * "sh -c command", its outputs the program's own; the shell's exit code,
 * 128+N when signal N ended it, 127 when it could not be started at all.
 */
int runcommand(const char *command);
/*
 * The same, with the command's standard output collected in out and its
 * standard error in err, each through a pipe read as it comes, so that no
 * write of the command's can fail unseen; toolong is set when either held
 * more than limit bytes.
 */
int runcaptured(const char *command, capture *out, capture *err, size_t limit, bool *toolong);
/*
 * The same for a program of startprogram's (below), found on PATH and
 * started with no shell: 127 as well when it could not be started.
 */
int runcapturedprogram(const char *const argv[], capture *out, capture *err, size_t limit, bool *toolong);
/*
 * Starts argv[0], found on PATH as execvp(3) finds it and run as a shell
 * script when it is no executable format, with the arguments argv
 * (nullptr at its end); outfd and errfd, when not -1, become its standard
 * output and standard error.  0, or the error that kept it from starting.
 */
int startprogram(const char *const argv[], int outfd, int errfd, pid_t *pid);
/* Waits for a program of startprogram's: 0 with its wait status, or the error of the wait. */
int waitprogram(pid_t pid, int *waitstatus);

#endif
