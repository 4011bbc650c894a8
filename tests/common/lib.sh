# Shared by the tests: a private network namespace, a fresh directory per
# case, a stand-in dig, and exact checks of what the tool printed and left.
#
# The stand-in dig, common/dig, is first on PATH in every case: it records
# its arguments in $T/dig.log, answers "name-for-ADDRESS.", and fails,
# holds or waits on the cues that it lists.

set -u

# No test here may reach a resolver: where it can, each test runs in a
# network namespace of its own, with nothing but a loopback.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/loopback-dns.sh"
netns -- "$@"

: "${PBS:?PBS must name the built ptr-block-sweep}"
PBS=$(cd "$(dirname "$PBS")" && pwd)/$(basename "$PBS")
# the folder of the helpers, of the stand-in dig and of the process-group
# harness (pbsgroup.pm)
common=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pbs-test.XXXXXX")
trap cleanup EXIT
failures=0
casename=
caseno=0

# newcase NAME: a fresh directory as the current one, with the stand-in on PATH
newcase() {
	casename=$1
	caseno=$((caseno + 1))
	T=$ROOT/case$caseno
	mkdir -p "$T/bin" "$T/run"
	cd "$T/run" || exit 1
	cp "$common/dig" "$T/bin/dig"
	: >"$T/dig.log"
	export T
	unset DIGFAIL DIGPART DIGSILENT DIGWARN DIGRETRY DIGCUT DIGHUGE DIGQUIT DIGFIRST \
		DIGWAIT DIGSTOPS DIGHOLD DIGHOLDAT DIGSNAP DIGDOWN DIGZONE DIGSHORT DIGLATE DIGLOST DIGSERVFAIL
}

# runtool ARG...: the tool in the case's directory; sets rc, output in $T/out
runtool() {
	PATH="$T/bin:$PATH" "$PBS" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# list LINE...: writes the lines, each with its newline, to the file list
list() {
	printf '%s\n' "$@" >list
}

# ingroupof PROGRAM ARG...: runs PROGRAM in a process group of its own, and
# when $T/waiting appears (or every file that WAITFOR names) sends SIGINT
# to the group, as a terminal does on Ctrl-C.  Sets how: "signal N" or
# "exit N", or what was left when PROGRAM was still there two minutes
# later (WITHIN=SECS: so many seconds after the signal; READY=SECS: the
# wait for the files, two minutes when unset).  KILLSIG=SIG sends SIG
# instead, KILLTOOL=1 sends it to PROGRAM's PID alone, RELEASE=FILE then
# makes FILE ($T/go releases the lookup that DIGHOLD holds), and
# IGNORED="SIG ..." and BLOCKED="SIG ..." start PROGRAM with those signals
# ignored or blocked (common/pbsgroup.pm).
ingroupof() {
	# shellcheck disable=SC2034 # read by the tests
	how=$(TESTPID=$$ PATH="$T/bin:$PATH" perl -I"$common" -Mpbsgroup -e 'print signalgroup(startgroup(@ARGV))' "$@")
}

# ingroup ARG...: ingroupof the tool
ingroup() {
	ingroupof "$PBS" "$@"
}

# running PID: the process is there and not a zombie
running() {
	[ -r "/proc/$1/stat" ] && ! sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'
}

# expect_gone: the lookup that DIGHOLD held, its shell and the stand-in,
# is not running (half a minute at most after the tool's end, for a loaded
# machine: a lookup left running is there for good); whatever is left is
# ended here
expect_gone() {
	local pid pids left
	read -ra pids <"$T/lookup.pids"
	for _ in $(seq 600); do
		left=
		for pid in "${pids[@]}"; do
			running "$pid" && left="$left $pid"
		done
		[ -z "$left" ] && return 0
		sleep 0.05
	done
	fail "the lookup was left running:$left"
	# shellcheck disable=SC2086 # one process ID a word
	kill -KILL $left 2>/dev/null
	return 0
}

# expect_alone: nothing that the test started is still running (its own
# children, such as a process substitution's writer, hold CTest's output
# open for as long as they run); one that is ending has twenty seconds,
# for a loaded machine, and whatever is left then is ended here
expect_alone() {
	local f stat state ppid left
	for _ in $(seq 400); do
		left=
		for f in /proc/[0-9]*/stat; do
			{ read -r stat <"$f"; } 2>/dev/null || continue
			read -r state ppid _ <<<"${stat##*) }"
			[ "$ppid" = $$ ] && [ "$state" != Z ] && left="$left ${f//[!0-9]/}"
		done
		[ -z "$left" ] && return 0
		sleep 0.05
	done
	fail "left running:$left"
	# shellcheck disable=SC2086 # one process ID a word
	kill $left 2>/dev/null
	return 0
}

# cleanup: what the test made outside its directories is removed, then
# its directories, as it ends
cleanup() {
	dropseconduser
	rm -rf "$ROOT"
}

# seconduser: a second user whom a case can act as (asother), made here by
# root where /etc/passwd can be written, with a name of this run's own, so
# that two suites at once on one machine never share one; it is removed
# when the test ends, or by dropseconduser.  Sets otheruser to its name
# (its group has the same name), secondusers when there is one, and
# asothercmd to the command that runs what follows it as that user (for
# a program started with &, whose $! must be the program's own).
seconduser() {
	[ -n "${madeuser:-}" ] && return 0
	otheruser=pbs-other-$$-$RANDOM secondusers='' madeuser=''
	asothercmd=(setpriv --reuid="$otheruser" --regid="$otheruser" --clear-groups --)
	# only the root of the machine's own user namespace: a namespace's
	# root that may write /etc/passwd could still leave half a user there
	if [ "$(id -u)" = 0 ] && [ -w /etc/passwd ] && [ "$(tr -s ' ' </proc/self/uid_map)" = ' 0 0 4294967295' ] &&
		useradd --system --no-create-home --user-group --shell /usr/sbin/nologin "$otheruser"; then
		secondusers=1 madeuser=1
	fi
}

# dropseconduser: the user that seconduser made is removed
dropseconduser() {
	[ -n "${madeuser:-}" ] && userdel -f "$otheruser" 2>/dev/null
	madeuser=''
}

# nosecondusers: true, having said that the case is skipped ("skipped
# [CASE]: ...", a failure in CI), where seconduser could make no user
nosecondusers() {
	[ -n "${secondusers:-}" ] && return 1
	[ "${CI:-}" = true ] && fail "needed in CI: root, to make a second user"
	echo "skipped [$casename]: a second user can be made only by root"
	return 0
}

# asother COMMAND...: COMMAND as the second user, with its group alone
asother() {
	"${asothercmd[@]}" "$@"
}

# skip WHY: ends the test as skipped (CTest's code 77), except in CI, where
# what it lacks is a failure, and after a failed check, which must show
skip() {
	if [ "${CI:-}" = true ]; then
		fail "needed in CI: $1"
	elif [ "$failures" -eq 0 ]; then
		echo "skipped: $1"
		exit 77
	fi
	finish
}

# ready BLOCK N: the announcement of BLOCK.0/24 as the Nth accepted line
ready() { printf 'Ready to perform 256 inverse address lookups for %s.0/24  linecount=%d\\n' "$1" "$2"; }

fail() {
	echo "FAIL [$casename] $*"
	failures=$((failures + 1))
}

# result files of the diff and the confirmation, written by hand

# put FILE TEXT: FILE, its directory made, holds TEXT (printf escapes allowed)
put() {
	mkdir -p "$(dirname "$1")"
	# shellcheck disable=SC2059 # the text is the format, for its escapes
	printf "$2" >"$1"
}

# rec HOST NAME...: the records of 10.1.2.HOST, as the records wrapper has dig print them
rec() {
	local host=$1 name
	shift
	for name in "$@"; do printf '%s.2.1.10.in-addr.arpa.\tPTR\t%s\n' "$host" "$name"; done
}

# expect_status N
expect_status() {
	[ "$rc" = "$1" ] || fail "exit status $rc, expected $1"
}

# expect_out TEXT: standard output is exactly TEXT (printf escapes allowed)
expect_out() {
	# shellcheck disable=SC2059 # TEXT is a printf format
	printf "$1" >"$T/expected"
	if ! cmp -s "$T/expected" "$T/out"; then
		fail "standard output differs:"
		diff <(od -c "$T/expected") <(od -c "$T/out") | head -20
	fi
}

# expect_stderr TEXT: standard error is exactly TEXT (printf escapes allowed)
expect_stderr() {
	# shellcheck disable=SC2059 # TEXT is a printf format
	printf "$1" >"$T/experr"
	cmp -s "$T/experr" "$T/err" || fail "standard error: $(head -c 400 "$T/err" | od -c | head -8), expected: $1"
}

# expect_errline TEXT: standard error is exactly the line TEXT
expect_errline() {
	printf '%s\n' "$1" >"$T/experr"
	cmp -s "$T/experr" "$T/err" || fail "standard error: $(head -c 300 "$T/err"), expected: $1"
}

# expect_quiet: nothing on standard error, the tool never writes there
expect_quiet() {
	[ -s "$T/err" ] && fail "standard error: $(head -c 300 "$T/err")"
	return 0
}

# expect_lookups ADDR...: exactly these lookups were asked for, in this order
expect_lookups() {
	local want
	want=$(for a in "$@"; do printf '+short -x %s\n' "$a"; done)
	[ "$want" = "$(cat "$T/dig.log")" ] ||
		fail "lookups: $(tr '\n' ' ' <"$T/dig.log" | head -c 300), expected: $*"
}

# expect_files NAME...: the case's directory holds exactly these files
expect_files() {
	local want
	want=$(printf '%s\n' "$@" | sort)
	# shellcheck disable=SC2012 # the case's own files, with plain names
	[ "$want" = "$(ls -A | sort)" ] || fail "files: $(ls -A | tr '\n' ' '), expected: $*"
}

# hosts A B.C.D: the addresses B.C.D.0 to B.C.D.A-1 ... as arguments
hosts() {
	local n=$1 i
	for ((i = 0; i < n; i++)); do printf '%s.%d\n' "$2" "$i"; done
}

finish() {
	if [ "$failures" -gt 0 ]; then
		echo "$failures check(s) failed"
		exit 1
	fi
	echo "all checks passed"
	exit 0
}

# expect_jsonform TABFILE JSONFILE KEYS...: JSONFILE is the --json form of
# the tab-separated lines of TABFILE, line for line: each line one JSON
# object in printable ASCII, valid as it stands, whose keys are those of
# the KEYS word with as many names as the tab line has fields ("address
# change name" "block change"), in that order, and whose values, each
# character one byte (\u00XX the byte XX), are the tab line's fields
expect_jsonform() {
	local said
	said=$(perl -MJSON::PP -e '
		my ($tabfile, $jsonfile, @keysets) = @ARGV;
		open(my $t, "<:raw", $tabfile) or die "$tabfile: $!\n";
		open(my $j, "<:raw", $jsonfile) or die "$jsonfile: $!\n";
		my @tab = <$t>;
		my @json = <$j>;
		my $string = qr/"(?:[^"\\]|\\.)*"/;
		my $one = JSON::PP->new->allow_nonref;
		print "$jsonfile has ", scalar(@json), " lines, $tabfile ", scalar(@tab), "\n" if @json != @tab;
		for my $i (0 .. $#json) {
			my $line = $json[$i];
			my $want = $tab[$i] // "";
			print("line ", $i + 1, " is not printable ASCII: $line"), next if $line !~ /^[\x20-\x7e]*\n\z/;
			print("line ", $i + 1, " is no JSON object: $line"), next unless eval { ref(decode_json($line)) eq "HASH" };
			my (@keys, @values);
			while ($line =~ /\G[{,]($string):($string)/gc) {
				push @keys, $one->decode($1);
				push @values, $one->decode($2);
			}
			print("line ", $i + 1, " is not an object of strings alone: $line"), next if $line !~ /\G\}\n\z/gc;
			chomp $want;
			my @fields = split /\t/, $want, -1;
			my ($keys) = grep { scalar(split / /) == @fields } @keysets;
			print("line ", $i + 1, ": keys @keys, expected ", $keys // "none for $want", "\n"), next
				if !defined $keys || "@keys" ne $keys;
			print("line ", $i + 1, ": a character above U+00FF: $line"), next if grep { /[^\x00-\xff]/ } @values;
			print("line ", $i + 1, ": $line does not say $want\n") if join("\t", @values) ne $want;
		}' "$@" 2>&1)
	[ -z "$said" ] || fail "JSON form: $(printf '%s' "$said" | head -c 600)"
	return 0
}
