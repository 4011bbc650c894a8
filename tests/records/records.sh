# The records wrapper, src/records/dig, first on PATH of
# the tool, with the stand-in dig after it: which dig it runs, with what,
# and that no PATH can make it run itself.
. "$(dirname "$0")/../common/lib.sh"

W=$(cd "$(dirname "$0")/../../src/records" && pwd)
records='+noshort +noall +answer +comments +nottlid +nocl'

# sweep PATH: the tool on the list in the case's directory with PATH, at
# most four minutes, room for a loaded machine (a wrapper that ran itself
# would never end); sets rc
timeout=$(command -v timeout)
sweep() {
	PATH=$1 "$timeout" 240 "$PBS" list >"$T/out" 2>"$T/err"
	rc=$?
}

# expect_log LINE...: the stand-in was run exactly so, once per line
expect_log() {
	: >"$T/expected.log"
	[ $# -eq 0 ] || printf '%s\n' "$@" >"$T/expected.log"
	cmp -s "$T/expected.log" "$T/dig.log" || fail "the stand-in was run with: $(head -c 400 "$T/dig.log")"
}

# pathof LAYOUT: the PATH that a layout such as W:LINKDIR:BIN names, entry
# by entry: W the wrapper's directory, LINKDIR a link to it, LINKFILE a
# directory holding a link to the wrapper, NOTEXEC one whose dig cannot be
# run, BIN the stand-in's; any other entry stands as it is
pathof() {
	local entry out='' sep=''
	local -a entries
	IFS=: read -r -a entries <<<"$1:"
	for entry in "${entries[@]}"; do
		case $entry in
		W) entry=$W ;;
		LINKDIR) entry=$T/linkdir ;;
		LINKFILE) entry=$T/linkfile ;;
		NOTEXEC) entry=$T/notexec ;;
		BIN) entry=$T/bin ;;
		esac
		out=$out$sep$entry
		sep=:
	done
	printf '%s' "$out"
}

# links: the links and directories that pathof names
links() {
	ln -s "$W" "$T/linkdir"
	ln -s "$W" rel
	mkdir "$T/linkfile" "$T/notexec"
	ln -s "$W/dig" "$T/linkfile/dig"
	printf '#!/bin/sh\necho not executable\n' >"$T/notexec/dig"
}

# hostsargs N PREFIX: the arguments of the records wrapper's first N lookups of 10.1.2
hostsargs() {
	local i
	for ((i = 0; i < $1; i++)); do printf '%s+short -x 10.1.2.%d %s\n' "$2" "$i" "$records"; done
}

newcase "the next dig on PATH, with the records options after the tool's"
list 10.1.2.0/24
DIGFAIL=10.1.2.2=5 sweep "$W:$T/bin:$PATH"
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.2: exit status 5.\n"
expect_quiet
mapfile -t want < <(hostsargs 3 '')
expect_log "${want[@]}"
[ "$(cat 010.001.002.0-24-inaddr.txt)" = "$(printf 'name-for-10.1.2.%d.\n' 0 1)" ] || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"

newcase "a dig wrapper that names a server still applies, after the records wrapper"
mkdir "$T/server"
# shellcheck disable=SC2016 # expanded by the wrapper when it runs
printf '#!/bin/sh\nexec "$T/bin/dig" @192.0.2.53 +time=2 "$@"\n' >"$T/server/dig"
chmod +x "$T/server/dig"
list 10.1.2.0/24
sweep "$W:$T/server:$T/bin:$PATH"
expect_status 0
expect_out "$(ready 10.1.2 1)"
expect_quiet
mapfile -t want < <(hostsargs 256 '@192.0.2.53 +time=2 ')
expect_log "${want[@]}"

# The wrapper's own directory again, by another name, or a link to the
# wrapper: each is passed over, and the stand-in is run once per lookup,
# with the options once.
for layout in 'W:W:BIN' 'W:LINKDIR:BIN' 'LINKDIR:W:BIN' 'W:LINKFILE:BIN' 'LINKFILE:BIN' \
	'W:rel:BIN' 'rel:BIN' 'W::BIN:' 'W:.:W:BIN' 'W:NOTEXEC:BIN'; do
	newcase "no dig of its own on PATH $layout"
	links
	list 10.1.2.0/24
	DIGFAIL=10.1.2.1=5 sweep "$(pathof "$layout"):$PATH"
	expect_status 2
	expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.1: exit status 5.\n"
	expect_quiet
	mapfile -t want < <(hostsargs 2 '')
	expect_log "${want[@]}"
done

# PATH holds nothing but the wrapper (the tool's shell is /bin/sh, and the
# wrapper needs no other program), or only links to it besides
for layout in 'W' 'W:LINKDIR:LINKFILE' 'W:W:NOTEXEC' 'rel:W'; do
	newcase "no other dig on PATH $layout"
	links
	list 10.1.2.0/24
	sweep "$(pathof "$layout")"
	expect_status 2
	expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.0: exit status 127.\n"
	[ "$(cat "$T/err")" = "ptr-block-sweep records dig: no other dig on PATH after $(cd "$W" && pwd -P)" ] ||
		fail "standard error: $(cat "$T/err")"
	expect_log
	: >"$T/expected.empty"
	cmp -s "$T/expected.empty" 010.001.002.0-24-inaddr.txt || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"
done

# answering DIG: $T/answering/dig, which answers as the real dig does: the
# answer's comments when asked for them (+comments after +noall), and
# records; host 2 has no name (NXDOMAIN), host 3 gets the status
# DIGSTATUS with no records, and host 1's answer came after a time-out,
# from the next server after a SERVFAIL, and over TCP after a truncated one
answering() {
	mkdir "$T/answering"
	cat >"$T/answering/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
host=${3##*.} comments='' status=NOERROR count=1
for a; do
	case $a in
	+comments) comments=1 ;;
	+noall) comments='' ;;
	esac
done
case $host in
1) echo ';; communications error to 192.0.2.53#53: timed out' ;;
2) status=NXDOMAIN count=0 ;;
3) status=$DIGSTATUS count=0 ;;
esac
[ -z "$comments" ] || [ "$host" != 1 ] || printf ';; Got SERVFAIL from 192.0.2.53#53, trying next server\n;; Truncated, retrying in TCP mode.\n'
if [ -n "$comments" ]; then
	printf ';; Got answer:\n;; ->>HEADER<<- opcode: QUERY, status: %s, id: 4711\n' "$status"
	printf ';; flags: qr aa rd; QUERY: 1, ANSWER: %d, AUTHORITY: 0, ADDITIONAL: 1\n' "$count"
	printf ';; WARNING: recursion requested but not available\n\n;; OPT PSEUDOSECTION:\n; EDNS: version: 0, flags:; udp: 1232\n'
	[ "$count" = 0 ] || echo ';; ANSWER SECTION:'
fi
[ "$count" = 0 ] || printf '%s.2.1.10.in-addr.arpa.\tPTR\thost%s.example.\n' "$host" "$host"
[ -z "$comments" ] || echo
exit 0
DIG
	chmod +x "$T/answering/dig"
}

# An answer whose status is neither NOERROR nor NXDOMAIN is a failed
# lookup: a ";;" line says which, and the block stops there.
for status in SERVFAIL REFUSED NOTAUTH; do
	newcase "an answer with status $status stops the block"
	answering
	list 10.1.2.0/24
	DIGSTATUS=$status sweep "$W:$T/answering:$PATH"
	expect_status 2
	expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.3: exit status 11.\n"
	expect_quiet
	printf '0.2.1.10.in-addr.arpa.\tPTR\thost0.example.\n;; communications error to 192.0.2.53#53: timed out\n1.2.1.10.in-addr.arpa.\tPTR\thost1.example.\n;; lookup failed: status %s\n' "$status" >"$T/expected.file"
	cmp -s "$T/expected.file" 010.001.002.0-24-inaddr.txt || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"
done

# A batch (dig -f FILE) is several answers in a row: the status of each
# counts, one line for every answer that failed, after the records; what
# dig says between two answers (a time-out, a retry) is passed on, and so
# the tool in batch mode sweeps such a block again one lookup at a time.
# The stand-in's batch runs the answering one for each line of its file;
# asked one lookup, it is the answering one.
newcase "a batch: every answer's status, and dig's words between answers"
answering
mkdir "$T/batching"
cat >"$T/batching/dig" <<'DIG'
#!/bin/sh
[ "$2" = -f ] || exec "$T/answering/dig" "$@"
short=$1 file=$3
shift 3
while read -r _ addr; do
	"$T/answering/dig" "$short" -x "$addr" "$@"
done <"$file"
DIG
chmod +x "$T/batching/dig"
printf -- '-x 10.1.2.%s\n' 0 1 2 3 4 >"$T/queries"
PATH="$W:$T/batching:$PATH" DIGSTATUS=SERVFAIL timeout 240 dig +short -f "$T/queries" >"$T/out" 2>"$T/err"
rc=$?
expect_status 11
expect_quiet
expect_out '0.2.1.10.in-addr.arpa.\tPTR\thost0.example.\n;; communications error to 192.0.2.53#53: timed out\n;; Got SERVFAIL from 192.0.2.53#53, trying next server\n;; Truncated, retrying in TCP mode.\n1.2.1.10.in-addr.arpa.\tPTR\thost1.example.\n4.2.1.10.in-addr.arpa.\tPTR\thost4.example.\n;; lookup failed: status SERVFAIL\n'
: >"$T/dig.log"
DIGSTATUS=REFUSED PATH="$W:$T/batching:$PATH" timeout 240 dig +short -f "$T/queries" >"$T/out" 2>"$T/err"
rc=$?
expect_status 11
grep -c '^;; lookup failed: status REFUSED$' "$T/out" | grep -qx 1 || fail "standard output: $(cat "$T/out")"
# the tool in batch mode: the block again per lookup, as without it
list 10.1.2.0/24
PTR_BLOCK_SWEEP_BATCH=1 DIGSTATUS=SERVFAIL sweep "$W:$T/batching:$PATH"
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.3: exit status 11.\n"
expect_quiet
printf '0.2.1.10.in-addr.arpa.\tPTR\thost0.example.\n;; communications error to 192.0.2.53#53: timed out\n1.2.1.10.in-addr.arpa.\tPTR\thost1.example.\n;; lookup failed: status SERVFAIL\n' >"$T/expected.file"
cmp -s "$T/expected.file" 010.001.002.0-24-inaddr.txt || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"

newcase "run by its full name, its directory not on PATH: the first dig there"
PATH="$T/bin:$PATH" timeout 240 "$W/dig" +short -x 10.1.2.3 >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_out 'name-for-10.1.2.3.\n'
expect_quiet
expect_log "+short -x 10.1.2.3 $records"

finish
