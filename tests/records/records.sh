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
# records, the question as well when asked for it (+question after
# +noall); host 2 has no name (NXDOMAIN), host 3 gets the status
# DIGSTATUS with no records, and host 1's answer came after a time-out,
# from the next server after a SERVFAIL, and over TCP after a truncated one
answering() {
	mkdir "$T/answering"
	cat >"$T/answering/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
host=${3##*.} comments='' question='' status=NOERROR count=1
for a; do
	case $a in
	+comments) comments=1 ;;
	+question) question=1 ;;
	+noall) comments='' question='' ;;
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
	[ -z "$question" ] || printf ';; QUESTION SECTION:\n;%s.2.1.10.in-addr.arpa.\t\tIN\tPTR\n\n' "$host"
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

# A batch (dig -f FILE) is several answers in a row: each answer's header
# and question (+question is added), a blank line, and its records as a
# lookup alone gives them, with no section line; what dig says between two
# answers (a time-out) is passed on, its retries are not, and the batch's
# status is its last answer's.  So the tool in batch mode keeps every host
# that got one answer of status NOERROR or NXDOMAIN, and asks again alone
# only the others.  The stand-in's batch runs the answering one for each
# line of its file; asked one lookup, it is the answering one.
newcase "a batch: every answer's header and question, its records as alone"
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
# header NUMBER STATUS: the header and question of 10.1.2.NUMBER's answer, and the blank line after them
header() { printf ';; ->>HEADER<<- opcode: QUERY, status: %s, id: 4711\\n;%s.2.1.10.in-addr.arpa.\\t\\tIN\\tPTR\\n\\n' "$2" "$1"; }
printf -- '-x 10.1.2.%s\n' 0 1 2 3 4 >"$T/queries"
PATH="$W:$T/batching:$PATH" DIGSTATUS=SERVFAIL timeout 240 dig +short -f "$T/queries" >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_quiet
expect_out "$(header 0 NOERROR)0.2.1.10.in-addr.arpa.\tPTR\thost0.example.\n;; communications error to 192.0.2.53#53: timed out\n$(header 1 NOERROR)1.2.1.10.in-addr.arpa.\tPTR\thost1.example.\n$(header 2 NXDOMAIN)$(header 3 SERVFAIL)$(header 4 NOERROR)4.2.1.10.in-addr.arpa.\tPTR\thost4.example.\n"
[ "$(grep -c -e ' +question ' "$T/dig.log")" = 5 ] || fail "the stand-in was run with: $(head -c 400 "$T/dig.log")"
# a last answer that failed is the batch's status, as it is a lookup's
printf -- '-x 10.1.2.%s\n' 0 3 >"$T/queries"
DIGSTATUS=REFUSED PATH="$W:$T/batching:$PATH" timeout 240 dig +short -f "$T/queries" >"$T/out" 2>"$T/err"
rc=$?
expect_status 11
expect_out "$(header 0 NOERROR)0.2.1.10.in-addr.arpa.\tPTR\thost0.example.\n$(header 3 REFUSED)"
# the tool in batch mode: host 3 alone, which stops the block as without
# batch mode; host 1's answer stands without the time-out before it
list 10.1.2.0/24
: >"$T/dig.log"
PTR_BLOCK_SWEEP_BATCH=1 DIGSTATUS=SERVFAIL sweep "$W:$T/batching:$PATH"
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.3: exit status 11.\n"
expect_quiet
printf '0.2.1.10.in-addr.arpa.\tPTR\thost0.example.\n1.2.1.10.in-addr.arpa.\tPTR\thost1.example.\n;; lookup failed: status SERVFAIL\n' >"$T/expected.file"
cmp -s "$T/expected.file" 010.001.002.0-24-inaddr.txt || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"
[ "$(grep -c -e '-x' "$T/dig.log")/$(grep -c -e '^+short -x 10.1.2.3 ' "$T/dig.log")" = 257/2 ] ||
	fail "the stand-in was run with: $(grep -v -e '-f' "$T/dig.log" | head -c 400)"

newcase "run by its full name, its directory not on PATH: the first dig there"
PATH="$T/bin:$PATH" timeout 240 "$W/dig" +short -x 10.1.2.3 >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_out 'name-for-10.1.2.3.\n'
expect_quiet
expect_log "+short -x 10.1.2.3 $records"

finish
