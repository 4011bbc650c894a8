# ptr-block-sweep-confirm on small sweeps made here, with a stand-in dig
# that answers each line of its batch file from a table: what it prints,
# on which stream, its exit status, and the batches it handed to dig.
# The stand-in is this test's own, not common/dig: the confirmation asks
# dig for the A records of names, which no other program does.
. "$(dirname "$0")/../common/lib.sh"
: "${PBSC:?PBSC must name the built ptr-block-sweep-confirm}"
PBSC=$(cd "$(dirname "$PBSC")" && pwd)/$(basename "$PBSC")

A=010.001.002.0-24-inaddr.txt
B=010.001.003.0-24-inaddr.txt

# confirmcase NAME: a case whose dig answers from $T/answers, one line a
# name: NAME<TAB>STATUS<TAB>RECORD|RECORD...  A name not there gets no
# reply, as from a server that does not answer.  It reads each line of the
# batch as dig does, and a line that dig would take for anything but the
# A records of one name (an option, a server, a keyword, another type)
# ends it with status 1, as dig's "Couldn't parse serial number" does at
# ixfr=NAME.  Each run of dig records
# its arguments in $T/dig.log, its batch file in $T/batch.N and the file
# that the batch's /dev/fd name leads to in $T/batch.where; on cue it
#   DIGEXIT=N     says so on its standard error and exits N at once,
#   DIGKILL=1     ends by SIGKILL.
confirmcase() {
	newcase "$1"
	: >"$T/answers"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
batch= prev=
for a; do
	[ "$prev" = -f ] && batch=$a
	prev=$a
done
n=$(($(wc -l <"$T/dig.log")))
cat "$batch" >"$T/batch.$n" || exit 8
readlink "$batch" >>"$T/batch.where"
if [ -n "${DIGEXIT:-}" ]; then
	echo "dig: told to exit $DIGEXIT" >&2
	exit "$DIGEXIT"
fi
[ -n "${DIGKILL:-}" ] && kill -KILL $$
awk -v table="$T/answers" '
	BEGIN {
		while ((getline line <table) > 0) {
			name = substr(line, 1, index(line, "\t") - 1)
			line = substr(line, length(name) + 2)
			status[name] = substr(line, 1, index(line, "\t") - 1)
			answer[name] = substr(line, length(status[name]) + 2)
		}
		split("A NS CNAME SOA PTR MX TXT AAAA SRV DS DNSKEY CAA NAPTR SVCB HTTPS DNAME ANY AXFR IXFR", t, " ")
		for (i in t)
			types[t[i]] = 1
		split("IN CH CHAOS HS HESIOD NONE ANY", t, " ")
		for (i in t)
			classes[t[i]] = 1
		noreply = 0
		fatal = 0
	}
	# a line as dig reads it: the words of its command line, with a
	# comment after %; the name is the word after -q, or one that is no
	# option, server, type, class or ixfr=SERIAL
	/^[#;\r]/ || /^$/ { next }
	{
		n = split($0, w, /[ \t\r]+/)
		names = 0
		name = type = class = other = want = ""
		for (i = 1; i <= n; i++) {
			word = w[i]
			if (word == "")
				continue
			if (want != "") {
				opt = want
				want = ""
			} else if (word ~ /^%/) {
				break
			} else if (word ~ /^[@+]/) {
				other = other " " word
				continue
			} else if (word ~ /^-./) {
				opt = substr(word, 2, 1)
				if (index("bcfkpqtxy", opt) == 0) {
					other = other " " word
					continue
				}
				if (length(word) == 2) {
					want = opt
					continue
				}
				word = substr(word, 3)
			} else if (tolower(substr(word, 1, 5)) == "ixfr=") {
				if (substr(word, 6) !~ /^[0-9]+$/) {
					print "dig: Couldn\047t parse serial number" >"/dev/stderr"
					fatal = 1
					exit
				}
				type = "IXFR"
				continue
			} else if ((toupper(word) in types) || toupper(word) ~ /^TYPE[0-9]+$/) {
				type = toupper(word)
				continue
			} else if ((toupper(word) in classes) || toupper(word) ~ /^CLASS[0-9]+$/) {
				class = toupper(word)
				continue
			} else {
				opt = "q"
				# dig reads a backslash before a byte as the byte itself
				if (word ~ /^\\[-+#]/)
					word = substr(word, 2)
			}
			if (opt == "q") {
				name = word
				names++
			} else if (opt == "t") {
				type = toupper(word)
			} else if (opt == "c") {
				class = toupper(word)
			} else {
				other = other " -" opt " " word
			}
		}
		# anything but the A records of one name is no lookup of the confirmation
		if (names != 1 || other != "" || (type != "" && type != "A") || (class != "" && class != "IN")) {
			print "dig: the line asks more or less than the A records of one name: " $0 >"/dev/stderr"
			fatal = 1
			exit
		}
		if (!(name in status)) {
			print ";; communications error to 127.0.0.1#53: timed out"
			print ";; no servers could be reached"
			noreply = 1
			next
		}
		print ";; Got answer:"
		print ";; ->>HEADER<<- opcode: QUERY, status: " status[name] ", id: " NR
		print ";; flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 1"
		print ""
		print ";; OPT PSEUDOSECTION:"
		print "; EDNS: version: 0, flags:; udp: 1232"
		print ";; QUESTION SECTION:"
		print ";" name "\t\tIN A"
		if (answer[name] != "") {
			print ""
			print ";; ANSWER SECTION:"
			n = split(answer[name], r, "|")
			for (i = 1; i <= n; i++)
				print r[i]
		}
		print ""
	}
	END { exit fatal ? 1 : noreply ? 9 : 0 }' "$batch"
DIG
	chmod +x "$T/bin/dig"
	unset DIGEXIT DIGKILL
}

# answer NAME STATUS [RECORD...]: how the stand-in answers NAME
answer() {
	local name=$1 status=$2 records
	shift 2
	records=$(printf '%s|' "$@")
	printf '%s\t%s\t%s\n' "$name" "$status" "${records%|}" >>"$T/answers"
}

# runconfirm ARG...: the confirmation in the case's directory, for two
# minutes at most (a hang ends as status 124); sets rc.  Then the same
# again with --json, its output in $T/json, for asjson; the batches of
# that second run are not counted
runconfirm() {
	PATH="$T/bin:$PATH" timeout 120 "$PBSC" "$@" >"$T/out" 2>"$T/err"
	rc=$?
	cp "$T/dig.log" "$T/dig.log.tab"
	touch "$T/batch.where"
	cp "$T/batch.where" "$T/batch.where.tab"
	PATH="$T/bin:$PATH" timeout 120 "$PBSC" --json "$@" >"$T/json" 2>"$T/jsonerr"
	jsonrc=$?
	mv -f "$T/dig.log.tab" "$T/dig.log"
	mv -f "$T/batch.where.tab" "$T/batch.where"
}

# asjson: the run with --json said the same in JSON Lines: the same exit
# status and standard error, and each line the JSON form of the tab line,
# field for field
asjson() {
	[ "$jsonrc" = "$rc" ] || fail "--json: exit status $jsonrc, expected $rc"
	cmp -s "$T/err" "$T/jsonerr" || fail "--json: standard error: $(head -c 300 "$T/jsonerr")"
	expect_jsonform "$T/out" "$T/json" 'address name status'
}

# trouble TEXT: exit status 2, nothing on standard output, TEXT on standard error, with --json too
trouble() {
	expect_status 2
	expect_out ''
	expect_errline "ptr-block-sweep-confirm: $1"
	asjson
}

# expect_batches N: dig ran N times, each with the display options and a batch file
expect_batches() {
	local n
	n=$(wc -l <"$T/dig.log")
	[ "$n" = "$1" ] || fail "dig ran $n times, expected $1: $(head -c 300 "$T/dig.log")"
	grep -Evx '\+noshort \+noall \+comments \+question \+answer \+nottlid \+nocl -f /dev/fd/[0-9]+' "$T/dig.log" >"$T/odd"
	[ -s "$T/odd" ] && fail "dig's arguments: $(head -c 300 "$T/odd")"
	return 0
}

# expect_forward N NAME...: the Nth batch file asked for the A records of these names, in this order
expect_forward() {
	local n=$1
	shift
	printf -- '-q %s -t A\n' "$@" >"$T/expected.batch"
	cmp -s "$T/expected.batch" "$T/batch.$n" || fail "batch $n: $(head -c 300 "$T/batch.$n"), expected: $(cat "$T/expected.batch")"
}

confirmcase "each status: the A record, another one, none, NXDOMAIN, SERVFAIL, REFUSED, no reply"
put sweep/$A "$(rec 1 ok.example.; rec 2 other.example.; rec 3 v6only.example.; rec 4 gone.example.; rec 5 broken.example.; rec 6 refused.example.; rec 7 silent.example.)\n"
answer ok.example. NOERROR 'ok.example.		A	10.1.2.1'
answer other.example. NOERROR 'other.example.		A	10.9.9.9' 'other.example.		A	10.1.2.77'
answer v6only.example. NOERROR
answer gone.example. NXDOMAIN
answer broken.example. SERVFAIL
answer refused.example. REFUSED
runconfirm sweep
expect_status 1
expect_out '10.1.2.1\tok.example.\tconfirmed
10.1.2.2\tother.example.\tmismatch
10.1.2.3\tv6only.example.\tno-address
10.1.2.4\tgone.example.\tno-address
10.1.2.5\tbroken.example.\tfailed
10.1.2.6\trefused.example.\tfailed
10.1.2.7\tsilent.example.\tfailed
'
expect_quiet
asjson
expect_batches 1
expect_forward 1 broken.example. gone.example. ok.example. other.example. refused.example. silent.example. v6only.example.
cp "$T/out" "$T/tab"
# --json-fd=3: the tab form on standard output, the same lines in JSON on
# descriptor 3, from one run: each name asked once
: >"$T/dig.log"
PATH="$T/bin:$PATH" timeout 120 "$PBSC" --json-fd=3 sweep >"$T/out" 2>"$T/err" 3>"$T/fd3"
rc=$?
expect_status 1
cmp -s "$T/tab" "$T/out" || fail "--json-fd: standard output: $(cat "$T/out")"
expect_quiet
expect_jsonform "$T/out" "$T/fd3" 'address name status'
[ "$(sed -n 2p "$T/fd3")" = '{"address":"10.1.2.2","name":"other.example.","status":"mismatch"}' ] || fail "--json-fd: $(cat "$T/fd3")"
expect_batches 1
# a descriptor that is no number, or not open for writing, is a wrong command line
for opt in --json-fd= --json-fd=x --json-fd=-1 --json-fd=12345 --json-fd=9 --json-fd=0; do
	PATH="$T/bin:$PATH" timeout 120 "$PBSC" "$opt" sweep >"$T/out" 2>"$T/err" 9>&- </dev/null
	rc=$?
	expect_status 2
	expect_out ''
	case $opt in
	*=9 | *=0) why="--json-fd needs a file descriptor open for writing: $opt" ;;
	*) why="--json-fd needs a file descriptor's number: $opt" ;;
	esac
	[ "$(head -n 2 "$T/err")" = "ptr-block-sweep-confirm: $why
Usage: ptr-block-sweep-confirm [--json] DIR|FILE..." ] || fail "$opt: standard error: $(cat "$T/err")"
done
PATH="$T/bin:$PATH" timeout 120 "$PBSC" --json-fd=3 sweep >"$T/out" 2>"$T/err" 3>/dev/full
rc=$?
expect_status 2
expect_errline "ptr-block-sweep-confirm: write error: No space left on device"

confirmcase "every name confirmed: status 0; one of an address's names is its A record among several"
put sweep/$A "$(rec 10 b.example. a.example.; rec 9 c.example.)\n"
answer a.example. NOERROR 'a.example.		A	10.1.2.10'
answer b.example. NOERROR 'b.example.		A	192.0.2.1' 'b.example.		A	10.1.2.10' 'b.example.		A	10.1.2.11'
answer c.example. NOERROR 'c.example.		A	10.1.2.9'
runconfirm sweep
expect_status 0
# numeric address order, and by name within an address
expect_out '10.1.2.9\tc.example.\tconfirmed\n10.1.2.10\ta.example.\tconfirmed\n10.1.2.10\tb.example.\tconfirmed\n'
expect_quiet
asjson
expect_batches 1
# the same with a record that is no address's (any other type) among them
put sweep/$A "$(rec 9 c.example.)\n"
answer c.example. NOERROR 'c.example.		TXT	"10.1.2.9"' 'c.example.		A	10.1.2.9'
: >"$T/dig.log"
runconfirm sweep/$A
expect_status 0
expect_out '10.1.2.9\tc.example.\tconfirmed\n'
asjson

confirmcase "CNAMEs: followed in the answer, out of it by another lookup; a loop and an NXDOMAIN at the end"
# and the reverse answer of 10.1.2.12 a loop in the result file, a PTR on its way
put sweep/$A "$(rec 1 alias.example.; rec 2 out.example.; rec 3 loop.example.; rec 4 dead.example.; rec 5 decoy.example.
	rec 6 fold.example.; rec 7 bracket.example.; rec 8 two1.example.; rec 9 two2.example.; rec 10 bad.example.; rec 11 raw.example.)
12.2.1.10.in-addr.arpa.\tCNAME\t12.rev.example.\n12.rev.example.\tCNAME\t12.2.1.10.in-addr.arpa.\n12.rev.example.\tPTR\tlooped.example.\n"
answer alias.example. NOERROR 'alias.example.		CNAME	Mid.Example.' 'mid.example.		CNAME	host.example.' 'host.example.		A	10.1.2.1'
# a server that does not follow the CNAME out of its zone
answer out.example. NOERROR 'out.example.		CNAME	there.example.'
answer there.example. NOERROR 'there.example.		A	10.1.2.2'
answer loop.example. NOERROR 'loop.example.		CNAME	loop2.example.' 'loop2.example.		CNAME	loop.example.'
answer dead.example. NXDOMAIN 'dead.example.		CNAME	nothing.example.'
# an A record of a name off the chain counts for nothing
answer decoy.example. NOERROR 'decoy.example.		CNAME	empty.example.' 'other.example.		A	10.1.2.5'
answer empty.example. NOERROR
# every letter of a target is folded, A and Z too; [, the byte after Z, is not
answer fold.example. NOERROR 'fold.example.		CNAME	ABCDEFGHIJKLMNOPQRSTUVWXYZ.Example.' 'abcdefghijklmnopqrstuvwxyz.example.		A	10.1.2.6'
answer bracket.example. NOERROR 'bracket.example.		CNAME	[.example.' '{.example.		A	10.1.2.7'
answer '[.example.' NXDOMAIN
# a target that two chains share is asked once
answer two1.example. NOERROR 'two1.example.		CNAME	Shared.example.'
answer two2.example. NOERROR 'two2.example.		CNAME	shared.example.'
answer shared.example. NOERROR 'shared.example.		A	10.1.2.9' 'shared.example.		A	10.1.2.8'
# a target that is no name dig could be asked (dig prints none such) is not asked, and failed
answer bad.example. NOERROR 'bad.example.		CNAME	relative'
answer raw.example. NOERROR "raw.example.		CNAME	x$(printf '\r')y.example."
answer looped.example. NOERROR 'looped.example.		A	10.1.2.12'
runconfirm sweep
expect_status 1
expect_out '10.1.2.1\talias.example.\tconfirmed
10.1.2.2\tout.example.\tconfirmed
10.1.2.3\tloop.example.\tfailed
10.1.2.4\tdead.example.\tno-address
10.1.2.5\tdecoy.example.\tno-address
10.1.2.6\tfold.example.\tconfirmed
10.1.2.7\tbracket.example.\tno-address
10.1.2.8\ttwo1.example.\tconfirmed
10.1.2.9\ttwo2.example.\tconfirmed
10.1.2.10\tbad.example.\tfailed
10.1.2.11\traw.example.\tfailed
10.1.2.12\tlooped.example.\tconfirmed
'
expect_quiet
asjson
expect_batches 2
expect_forward 1 alias.example. bad.example. bracket.example. dead.example. decoy.example. fold.example. loop.example. \
	looped.example. out.example. raw.example. two1.example. two2.example.
expect_forward 2 '[.example.' empty.example. there.example. shared.example.

confirmcase "CNAME chains: one of 16 names is followed, one of 17 is failed, in one answer or across lookups"
# chain BASE N ADDRESS [AT]: the names n1.BASE to nN.BASE, each a CNAME of
# the next, the last with the A record ADDRESS; the answer to n1.BASE
# holds them all, or with AT those before nAT.BASE, whose own answer holds the rest
chain() {
	local base=$1 n=$2 address=$3 at=${4:-0} i asked=1
	local -a records=()
	for ((i = 1; i <= n; i++)); do
		if [ "$i" = "$at" ]; then
			answer "n$asked.$base" NOERROR "${records[@]}"
			records=()
			asked=$i
		fi
		if [ "$i" -lt "$n" ]; then
			records+=("n$i.$base		CNAME	n$((i + 1)).$base")
		else
			records+=("n$i.$base		A	$address")
		fi
	done
	answer "n$asked.$base" NOERROR "${records[@]}"
}
put sweep/$A "$(rec 1 n1.one16.example.; rec 2 n1.one17.example.; rec 3 n1.two16.example.; rec 4 n1.two17.example.)\n"
chain one16.example. 16 10.1.2.1
chain one17.example. 17 10.1.2.2
chain two16.example. 16 10.1.2.3 9
chain two17.example. 17 10.1.2.4 9
runconfirm sweep
expect_status 1
expect_out '10.1.2.1\tn1.one16.example.\tconfirmed
10.1.2.2\tn1.one17.example.\tfailed
10.1.2.3\tn1.two16.example.\tconfirmed
10.1.2.4\tn1.two17.example.\tfailed
'
expect_quiet
asjson
expect_batches 2
expect_forward 1 n1.one16.example. n1.one17.example. n1.two16.example. n1.two17.example.
expect_forward 2 n9.two16.example. n9.two17.example.

confirmcase "one dig per file, a name asked once, whatever its case; a file whose names were asked runs none"
put sweep/$A "$(rec 1 Host.Example.; rec 2 host.example.; rec 3 a.example.)\n"
put sweep/$B '7.3.1.10.in-addr.arpa.\tPTR\thost.example.\n8.3.1.10.in-addr.arpa.\tPTR\tb.example.\n'
put again/$B '8.3.1.10.in-addr.arpa.\tPTR\tB.example.\n'
answer host.example. NOERROR 'HOST.example.		A	10.1.2.1' 'HOST.example.		A	10.1.3.7'
answer a.example. NOERROR 'a.example.		A	10.1.2.3'
answer b.example. NOERROR 'b.example.		A	10.1.3.8'
runconfirm sweep again
expect_out '10.1.2.1\tHost.Example.\tconfirmed
10.1.2.2\thost.example.\tmismatch
10.1.2.3\ta.example.\tconfirmed
10.1.3.7\thost.example.\tconfirmed
10.1.3.8\tB.example.\tconfirmed
10.1.3.8\tb.example.\tconfirmed
'
expect_status 1
asjson
expect_batches 2
expect_forward 1 a.example. host.example.
expect_forward 2 b.example.

confirmcase "hostile names: none becomes an option, a server, a keyword, a comment or a word of its own"
# shellcheck disable=SC2016 # a command substitution as a name, never run
put sweep/$A "$(rec 1 -f.example. +short.example. '#c.example.' '@127.0.0.2.' '-x'; rec 2 ';rm.example.' 'a\\032b.example.' '$(touch\\032x).example.' 'tab\\009A\\010x.example.')\n"
answer -f.example. NOERROR '-f.example.		A	10.1.2.1'
answer +short.example. NXDOMAIN
answer '#c.example.' NXDOMAIN
answer '\@127.0.0.2.' NXDOMAIN
answer '\;rm.example.' NXDOMAIN
answer 'a\032b.example.' NOERROR 'a\032b.example.		A	10.1.2.2'
answer '\$\(touch\032x\).example.' NXDOMAIN
answer 'tab\009a\010x.example.' NXDOMAIN
runconfirm sweep
# -x is not a name dig prints (no final dot): nothing is asked
trouble "sweep/$A: 10.1.2.1 has the PTR -x, which is no name that dig prints"
expect_batches 0
# shellcheck disable=SC2016 # the same
put sweep/$A "$(rec 1 -f.example. +short.example. '#c.example.' '@127.0.0.2.'; rec 2 ';rm.example.' 'a\\032b.example.' '$(touch\\032x).example.' 'tab\\009A\\010x.example.')\n"
# dig's keyword ixfr=SERIAL, its comment %, its type and class names, its -q
put sweep/$B "$(rec 1 'ixfr=5.example.' 'IXFR=1.example.' '%%x.example.' ANY. IN. AXFR. -q.example. | sed 's/^1\.2\./1.3./')\n"
answer ixfr=5.example. NOERROR 'ixfr=5.example.		A	10.1.3.1'
answer ixfr=1.example. NXDOMAIN
answer %x.example. NOERROR '%x.example.		A	10.1.3.1'
answer any. NXDOMAIN
answer in. NXDOMAIN
answer axfr. NXDOMAIN
answer -q.example. NOERROR '-q.example.		A	10.1.3.1'
runconfirm sweep
expect_status 1
expect_out '10.1.2.1\t#c.example.\tno-address
10.1.2.1\t+short.example.\tno-address
10.1.2.1\t-f.example.\tconfirmed
10.1.2.1\t\\@127.0.0.2.\tno-address
10.1.2.2\t\\$\\(touch\\032x\\).example.\tno-address
10.1.2.2\t\\;rm.example.\tno-address
10.1.2.2\ta\\032b.example.\tconfirmed
10.1.2.2\ttab\\009A\\010x.example.\tno-address
10.1.3.1\t%%x.example.\tconfirmed
10.1.3.1\t-q.example.\tconfirmed
10.1.3.1\tANY.\tno-address
10.1.3.1\tAXFR.\tno-address
10.1.3.1\tIN.\tno-address
10.1.3.1\tIXFR=1.example.\tno-address
10.1.3.1\tixfr=5.example.\tconfirmed
'
expect_quiet
asjson
expect_batches 2
# shellcheck disable=SC2016 # the same
expect_forward 1 '#c.example.' +short.example. -f.example. '\$\(touch\032x\).example.' '\;rm.example.' '\@127.0.0.2.' \
	'a\032b.example.' 'tab\009a\010x.example.'
expect_forward 2 %x.example. -q.example. any. axfr. in. ixfr=1.example. ixfr=5.example.
# in JSON, the backslashes of dig's escapes are escaped in turn
# shellcheck disable=SC2016 # the same
for want in '{"address":"10.1.2.1","name":"#c.example.","status":"no-address"}' \
	'{"address":"10.1.2.2","name":"\\$\\(touch\\032x\\).example.","status":"no-address"}' \
	'{"address":"10.1.2.2","name":"tab\\009A\\010x.example.","status":"no-address"}'; do
	grep -qxF "$want" "$T/json" || fail "--json: no line $want in $(head -c 600 "$T/json")"
done
expect_files sweep
[ -e "$T/run/x" ] && fail "a name ran a command"

confirmcase "names dig would never print are trouble, and nothing is asked"
for name in 'no-dot.example' 'a..example.' 'escaped\\.' "$(printf 'l%.0s' $(seq 64)).example." \
	"$(for _ in $(seq 8); do printf '%s.' "$(printf 'l%.0s' $(seq 31))"; done)"; do
	put sweep/$A "$(rec 1 ok.example. "$name")\n"
	runconfirm sweep
	# (put reads the name's \\ as one backslash)
	trouble "sweep/$A: 10.1.2.1 has the PTR ${name//\\\\/\\}, which is no name that dig prints"
	expect_batches 0
done
# 63 bytes a label, 255 in all (four of 62 and the root) are names
long="$(printf 'l%.0s' $(seq 63)).example."
longest="$(for _ in 1 2 3 4; do printf '%s.' "$(printf 'l%.0s' $(seq 62))"; done)"
put sweep/$A "$(rec 1 "$long" "$longest" '\\092\\\\.\\000.')\n"
answer "$long" NOERROR "$long		A	10.1.2.1"
answer "$longest" NXDOMAIN
answer '\\\\.\000.' NXDOMAIN
runconfirm sweep
expect_status 1
expect_out "10.1.2.1\t\\\\\\\\\\\\\\\\.\\\\000.\tno-address\n10.1.2.1\t$longest\tno-address\n10.1.2.1\t$long\tconfirmed\n"
expect_quiet
asjson

confirmcase "trouble: no argument, no input, bare names, a FIFO, another block's record"
runconfirm
expect_status 2
expect_out ''
grep -q '^Usage: ptr-block-sweep-confirm \[--json\] DIR|FILE' "$T/err" || fail "usage: $(cat "$T/err")"
runconfirm --help
expect_status 0
grep -q '^Usage: ptr-block-sweep-confirm \[--json\] DIR|FILE' "$T/out" || fail "--help: $(cat "$T/out")"
grep -qx '  --json     each line a JSON object (JSON Lines), of the same fields' "$T/out" || fail "--help: $(cat "$T/out")"
version=$(sed -n 's/^project(ptr-block-sweep VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
runconfirm sweep --version
expect_status 0
expect_out "ptr-block-sweep-confirm $version\n"
runconfirm --bogus sweep
expect_status 2
expect_out ''
[ "$(head -n 2 "$T/err")" = "ptr-block-sweep-confirm: unknown option --bogus
Usage: ptr-block-sweep-confirm [--json] DIR|FILE..." ] || fail "unknown option: $(cat "$T/err")"
runconfirm nothing
trouble "cannot open nothing: No such file or directory"
put names/$A 'a.example.\nb.example.\n'
put sweep/$A "$(rec 1 ok.example.)\n"
answer ok.example. NOERROR 'ok.example.		A	10.1.2.1'
runconfirm sweep names
trouble "names/$A: bare names, which say no address: confirming needs a sweep in records mode"
expect_batches 1
mkfifo fifo
WITHIN=20 runconfirm fifo
trouble "cannot read fifo: a FIFO, not a regular file"
put sweep/$B "$(rec 1 ok.example.)\n"
runconfirm sweep/$B
trouble "sweep/$B: line 1: 10.1.2.1 is not in the block 10.1.3.0/24"
# an empty file, a block without names: nothing to say
put empty/$A ''
: >"$T/dig.log"
runconfirm empty
expect_status 0
expect_out ''
expect_quiet
asjson
expect_batches 0

confirmcase "trouble: a dig that cannot be run, one that fails, one that is killed; no scratch file left"
put sweep/$A "$(rec 1 ok.example.)\n"
answer ok.example. NOERROR 'ok.example.		A	10.1.2.1'
# the batch file and dig's standard error are made in TMPDIR, and none stays there, however dig ended
mkdir "$T/tmp"
export TMPDIR=$T/tmp
mkdir "$T/nodig"
timeout 120 env PATH="$T/nodig" "$PBSC" sweep >"$T/out" 2>"$T/err"
rc=$?
timeout 120 env PATH="$T/nodig" "$PBSC" --json sweep >"$T/json" 2>"$T/jsonerr"
jsonrc=$?
trouble "cannot run dig: No such file or directory"
chmod -x "$T/bin/dig"
timeout 120 env PATH="$T/bin" "$PBSC" sweep >"$T/out" 2>"$T/err"
rc=$?
timeout 120 env PATH="$T/bin" "$PBSC" --json sweep >"$T/json" 2>"$T/jsonerr"
jsonrc=$?
trouble "cannot run dig: Permission denied"
chmod +x "$T/bin/dig"
DIGEXIT=10 runconfirm sweep
trouble "dig failed with exit status 10: dig: told to exit 10"
DIGEXIT=1 runconfirm sweep
trouble "dig failed with exit status 1: dig: told to exit 1"
DIGKILL=1 runconfirm sweep
trouble "dig was killed by signal 9"
# a dig wrapper without a #! line runs as a shell script, as execvp runs one
cp "$T/bin/dig" "$T/hashbang"
sed 1d "$T/hashbang" >"$T/bin/dig"
runconfirm sweep
expect_status 0
expect_out '10.1.2.1\tok.example.\tconfirmed\n'
expect_quiet
asjson
cat "$T/hashbang" >"$T/bin/dig"
# dig's 9 is a lookup without a reply, which its name shows
put sweep/$A "$(rec 1 ok.example. lost.example.)\n"
runconfirm sweep
expect_status 1
expect_out '10.1.2.1\tlost.example.\tfailed\n10.1.2.1\tok.example.\tconfirmed\n'
expect_quiet
asjson
unset TMPDIR
expect_batches 5
[ -z "$(ls -A "$T/tmp")" ] || fail "left in TMPDIR: $(ls -A "$T/tmp")"
while read -r where; do
	case $where in
	"$T/tmp/ptr-block-sweep-confirm."??????" (deleted)") ;;
	*) fail "dig read its batch from $where, not from a file of TMPDIR removed already" ;;
	esac
done <"$T/batch.where"

finish
