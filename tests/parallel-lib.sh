# Shared by the tests of ptr-block-sweep-parallel, after lib.sh: the script
# run in a case's directory with a scratch space of the case's own, and
# checks that nothing of a run is left behind.
# shellcheck disable=SC2153 # PBS is lib.sh's, which checks it
# shellcheck disable=SC2034 # rc and seqrc are read by the tests
# shellcheck disable=SC2012 # the names of result files, plain and known
: "${PBSP:?PBSP must name the script ptr-block-sweep-parallel}"
command -v parallel >/dev/null || skip "GNU parallel is missing (Debian package parallel)"
PBSP=$(cd "$(dirname "$PBSP")" && pwd)/$(basename "$PBSP")
# the script finds the tool on PATH, as an installed one would
PATH=$(dirname "$PBS"):$PATH

# what a run leaves beside the result files: the record of which host swept
# which block, and while a run is unfinished its run directory
record=ptr-block-sweep-parallel.hosts
rundir=ptr-block-sweep-parallel.run

# pcase NAME: a fresh case whose scratch space ($TMPDIR) is its own
pcase() {
	newcase "$1"
	mkdir "$T/tmp"
}

# runpar ARG...: the script in the case's directory; sets rc, output in $T/out
runpar() {
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# sequential LIST: the tool's own run of LIST in $T/seq (SEQFIRST=DIR puts
# DIR first on its PATH); its lookups are moved to $T/seq.dig.log, its
# output to $T/seq.out
sequential() {
	mkdir "$T/seq"
	(cd "$T/seq" && PATH="${SEQFIRST:+$SEQFIRST:}$T/bin:$PATH" "$PBS" "$1" >"$T/seq.out" 2>&1)
	seqrc=$?
	mv "$T/dig.log" "$T/seq.dig.log"
	: >"$T/dig.log"
}

# expect_as_sequential: the same lookups as the sequential run (in any
# order), and the same result files, byte for byte
expect_as_sequential() {
	local f
	[ "$(sort "$T/seq.dig.log")" = "$(sort "$T/dig.log")" ] ||
		fail "lookups differ from the sequential run's: $(diff <(sort "$T/seq.dig.log") <(sort "$T/dig.log") | head -5 | tr '\n' ' ')"
	[ "$(ls "$T/seq" | sort)" = "$(ls -I list -I "$record" | sort)" ] ||
		fail "result files $(ls | tr '\n' ' '), the sequential run left $(ls "$T/seq" | tr '\n' ' ')"
	for f in "$T"/seq/*; do
		[ -e "$f" ] || continue
		cmp -s "$f" "$(basename "$f")" || fail "$(basename "$f") differs from the sequential run's"
	done
}

# expect_err LINE...: standard error is exactly these lines; in the
# summary line the elapsed time is written "T s"
expect_err() {
	local want
	want=$(printf '%s\n' "$@")
	[ "$want" = "$(sed -E 's/, [0-9]+\.[0-9] s$/, T s/' "$T/err")" ] ||
		fail "standard error: $(head -c 600 "$T/err" | tr '\n' '|'), expected: $(printf '%s|' "$@")"
}

# expect_summary COUNTS: standard error is the summary line alone, with
# these counts ("N blocks, ... names found")
expect_summary() {
	expect_err "ptr-block-sweep-parallel: $1, T s"
}

# expect_record LINE...: the host record holds these lines, fields
# separated by blanks here
expect_record() {
	local want
	want=$(printf '%s\n' "$@")
	[ "$want" = "$(tr '\t' ' ' <"$record" 2>/dev/null)" ] ||
		fail "host record: $(tr '\t\n' ' |' <"$record" 2>/dev/null | head -c 300), expected: $*"
}

# expect_nothing_left: no process works in the case's directories any more
# (a moment after the script's end: what it started notices it is gone),
# and nothing was put in the scratch space ($TMPDIR)
expect_nothing_left() {
	local pid cwd left
	for _ in $(seq 300); do
		left=
		for pid in /proc/[0-9]*; do
			[ "${pid#/proc/}" = $$ ] && continue
			cwd=$(readlink "$pid/cwd" 2>/dev/null) || continue
			case $cwd in
			"$T" | "$T"/*) left="$left ${pid#/proc/}:$(tr '\0' ' ' <"$pid/cmdline" | head -c 80)" ;;
			esac
		done
		[ -z "$left" ] && break
		sleep 0.1
	done
	[ -z "$left" ] || fail "still running:$left"
	[ -z "$(ls -A "$T/tmp")" ] || fail "left in the scratch space: $(ls -A "$T/tmp")"
}

# inmountns: whether a private mount namespace can be had here (then the
# cases that mount a file system of their own run)
inmountns() {
	unshare -m --propagation private true 2>/dev/null && return 0
	[ "${CI:-}" = true ] && fail "needed in CI: a private mount namespace"
	# shellcheck disable=SC2154 # lib.sh's, set by newcase
	echo "skipped [$casename]: no private mount namespace here"
	return 1
}

# nsrun SETUP ARG...: runpar in a private mount namespace, after the bash
# commands SETUP (mounts of the case's own; they may change directory)
nsrun() {
	local setup=$1
	shift
	# shellcheck disable=SC2016 # expanded by the bash in the namespace
	TMPDIR=${NSTMPDIR:-$T/tmp} PATH="$T/bin:$PATH" unshare -m --propagation private bash -c "$setup"'
		exec "$PBSP" "$@"' nsrun "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# signalled SIG WHEN ARG...: the script in a process group of its own; when
# $T/waiting appears (or every file that WAITFOR names), SIG goes to the
# whole group (WHEN=group, as a terminal sends Ctrl-C) or to the script
# alone (WHEN=script).  Sets how, as ingroupof does.
signalled() {
	local killtool=
	[ "$2" = script ] && killtool=1
	TMPDIR=$T/tmp KILLSIG=$1 KILLTOOL=$killtool ingroupof "$PBSP" "${@:3}"
}

# answers BLOCK FROM TO: what the stand-in answers for those hosts
answers() {
	local i
	for ((i = $2; i <= $3; i++)); do printf 'name-for-%s.%d.\n' "$1" "$i"; done
}

# awaitfile SECS FILE SHOW: waits until FILE appears, SECS seconds at most;
# past that it fails with what the file SHOW holds by then, and returns 1
awaitfile() {
	local end=$((SECONDS + $1))
	while [ ! -e "$2" ]; do
		if [ "$SECONDS" -ge "$end" ]; then
			fail "no $2 after $1 s; $3 holds: $(head -c 400 "$3" 2>/dev/null | tr '\n' '|')"
			return 1
		fi
		sleep 0.05
	done
}

# signalledwithin SECS SIG WHEN ARG...: signalled, except that a script
# that has not ended SECS seconds after the signal is ended then with
# SIGKILL, with its group; how then says so, and names what was still
# running in the case's directories
signalledwithin() {
	local killtool=
	[ "$3" = script ] && killtool=1
	# shellcheck disable=SC2016,SC2154 # perl code, after lib.sh's start of one (startgroup)
	how=$(TMPDIR=$T/tmp KILLSIG=$2 KILLTOOL=$killtool WITHIN=$1 TESTPID=$$ PATH="$T/bin:$PATH" perl -e "$startgroup"'
		my @waitfor = split " ", ($ENV{WAITFOR} || "$ENV{T}/waiting");
		my $ready = sub { !grep { !-e } @waitfor };
		my $done = 0;
		for (1 .. 600) {
			$done = waitpid($pid, 1) > 0;
			last if $done || $ready->();
			select undef, undef, undef, 0.05;
		}
		my $sent = !$done && $ready->();
		if ($sent) {
			# let the lookup settle into its wait first
			select undef, undef, undef, 0.3;
			kill $ENV{KILLSIG}, $ENV{KILLTOOL} ? $pid : -$pid;
		}
		for (1 .. $ENV{WITHIN} * 20) {
			last if $done;
			select undef, undef, undef, 0.05;
			$done = waitpid($pid, 1) > 0;
		}
		if (!$done) {
			my $left = "";
			for my $p (glob "/proc/[0-9]*") {
				my $n = substr $p, 6;
				next if grep { $n == $_ } $$, getppid, $ENV{TESTPID};
				my $cwd = readlink "$p/cwd" // next;
				next unless $cwd eq $ENV{T} || index($cwd, "$ENV{T}/") == 0;
				open my $fh, "<", "$p/cmdline" or next;
				my $cmd = do { local $/; <$fh> } // "";
				$cmd =~ tr/\0\n/  /;
				$left .= " $n:" . substr $cmd, 0, 80;
			}
			kill "KILL", -$pid;
			waitpid $pid, 0;
			print $sent ? "no end $ENV{WITHIN} s after SIG$ENV{KILLSIG}" : "no signal sent (no @waitfor) and no end",
				", still running:$left";
			exit;
		}
		print $? & 127 ? "signal " . ($? & 127) : "exit " . ($? >> 8);
	' "$PBSP" "${@:4}")
}

# The script per lookup beside the same run with --batch

# perlookup OPTION...: the script per lookup in $T/per on the case's list;
# its output, status and lookups go to $T/per.*
perlookup() {
	mkdir "$T/per"
	cp list "$T/per/"
	(cd "$T/per" && TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" "$@" list >"$T/per.out" 2>"$T/per.err")
	echo $? >"$T/per.rc"
	mv "$T/dig.log" "$T/per.log"
	: >"$T/dig.log"
}

# expect_as_perlookup: the same output, status, standard error (but for
# the time), result files and host record as the run per lookup
expect_as_perlookup() {
	cmp -s "$T/per.out" "$T/out" || fail "standard output: $(head -c 300 "$T/out" | tr '\n' '|'), per lookup: $(head -c 300 "$T/per.out" | tr '\n' '|')"
	[ "$rc" = "$(cat "$T/per.rc")" ] || fail "exit status $rc, per lookup $(cat "$T/per.rc")"
	[ "$(sed -E 's/, [0-9]+\.[0-9] s$//' "$T/per.err")" = "$(sed -E 's/, [0-9]+\.[0-9] s$//' "$T/err")" ] ||
		fail "standard error: $(head -c 300 "$T/err" | tr '\n' '|'), per lookup: $(head -c 300 "$T/per.err" | tr '\n' '|')"
	diff -r "$T/per" . >/dev/null || fail "files differ: $(diff -r "$T/per" . | head -c 300)"
}

# tempdig: a dig wrapper of the user's own before the stand-in, one that
# makes a temporary file (mktemp, in TMPDIR) at every run and leaves it;
# it says in $T/tempdig.log when that failed, or when TMPDIR was not an
# absolute name, and writes the directory it used to $T/tempdig.dirs
tempdig() {
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
case ${TMPDIR:-} in
/*) ;;
*) echo "TMPDIR is '${TMPDIR:-}' in $(pwd -P)" >>"$T/tempdig.log" ;;
esac
f=$(mktemp 2>>"$T/tempdig.log") || exit 1
(cd "$(dirname "$f")" && pwd -P) >>"$T/tempdig.dirs"
exec "$T/bin/dig.std" "$@"
DIG
	chmod +x "$T/bin/dig"
}

# expect_tempdig: every run of tempdig made its file in a directory of the
# run's own, inside its run directory, and the files went with the run
expect_tempdig() {
	local other
	[ -s "$T/tempdig.log" ] && fail "the dig wrapper: $(head -c 300 "$T/tempdig.log" | tr '\n' '|')"
	[ -s "$T/tempdig.dirs" ] || fail "the dig wrapper never made its file"
	other=$(grep -v -m 1 -F "$PWD/$rundir/" "$T/tempdig.dirs" 2>/dev/null)
	[ -z "$other" ] || fail "the dig wrapper's TMPDIR was not in the run directory: $other"
	[ -z "$(find "$T" -name 'tmp.??????????' -print -quit)" ] || fail "left behind: $(find "$T" -name 'tmp.??????????' | head -n 3)"
}

# seconduser NAME: a second user, NAME, whom a case can act as (setpriv):
# made here by root, where /etc/passwd can be written (dropseconduser
# removes it); sets otheruser to NAME, and secondusers when there is one
seconduser() {
	otheruser=$1 secondusers='' madeuser=''
	if [ "$(id -u)" = 0 ] && [ -w /etc/passwd ]; then
		if id -u "$otheruser" >/dev/null 2>&1; then
			secondusers=1
		elif useradd --system --no-create-home --user-group --shell /usr/sbin/nologin "$otheruser"; then
			secondusers=1 madeuser=1
		fi
	fi
}

# dropseconduser: the user that seconduser made is removed
dropseconduser() {
	[ -n "$madeuser" ] && userdel "$otheruser" 2>/dev/null
	madeuser=''
}

# sharedrun: the case's directory becomes a group's shared one (mode 2775),
# the group otheruser's own
sharedrun() {
	chmod o+x "$ROOT" "$T"
	chgrp "$(id -g "$otheruser")" . && chmod 2775 .
}

# renameplant: otheruser renames the run directory of the run under way to
# "moved" and makes a directory of its own in its place, holding the
# engine's directory by its name, with code in GNU parallel's cache there
# that leaves planted.ran in the current directory when it runs; what was
# planted is listed in $T/planted
renameplant() {
	local engine
	engine=$(cd "$rundir" && echo engine.*)
	# shellcheck disable=SC2016 # expanded by the other user's shell
	setpriv --reuid="$otheruser" --regid="$(id -g "$otheruser")" --clear-groups -- sh -c '
		mv "$1" moved && d=$1/$2/tmp/sshlogin/$(hostname) && mkdir -p "$d" &&
		printf "system(\"id -u >>%s/planted.ran\"); *open3_setpgrp = \\&open3_setpgrp_internal; 1;\n" "$PWD" >"$d/setpgrp_func" &&
		chmod -R a+rX "$1"' planter "$rundir" "$engine" ||
		fail "the other user could not rename and plant"
	find "$rundir" -printf '%p %y %m %s\n' | sort >"$T/planted"
}

# expect_unplanted: the planted code never ran, and the run neither read
# nor wrote what was planted
expect_unplanted() {
	[ -e planted.ran ] && fail "the planted code ran as $(head -n 1 planted.ran)"
	[ "$(find "$rundir" -printf '%p %y %m %s\n' | sort)" = "$(cat "$T/planted")" ] ||
		fail "the planted directory changed: $(diff "$T/planted" <(find "$rundir" -printf '%p %y %m %s\n' | sort) | head -5 | tr '\n' ' ')"
}
