# shellcheck shell=bash
# Batch mode (PTR_BLOCK_SWEEP_BATCH=1) when some of a batch's lookups were
# retried or got no answer, against the stand-in dig (common/dig), which
# prints each answer of a batch whole, with its header and question, as
# the batch asks for it: the hosts answered stand, only those in doubt are
# asked again alone, and the block's file is byte for byte what 256
# lookups one at a time leave on a server that loses nothing; a lookup
# that fails every try ends the block as the lookups do.  Each row runs in
# both modes: bare names, and records mode, where the records wrapper
# (src/records/dig) is first on PATH and the stand-in answers from a zone.
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/batch-lib.sh"

W=$(cd "$(dirname "$0")/../../src/records" && pwd)

# inmode MODE: the PATH before the stand-in's (front) and the cues of
# every run (modecues) of MODE, "names" or "records"; in records mode the
# hosts of 10.0.1 and 10.0.2 have a name but every fourth from host 2,
# host 5 two
inmode() {
	mode=$1 front='' modecues=()
	[ "$mode" = records ] || return 0
	front=$W:
	local b h
	for b in 1 2; do
		for ((h = 0; h < 256; h++)); do
			[ $((h % 4)) = 2 ] || printf '10.0.%d.%d h%d.b%d.example.\n' "$b" "$h" "$h" "$b"
			[ "$b.$h" != 1.5 ] || printf '10.0.1.5 second.example.\n'
		done
	done >"$T/zone"
	modecues=("DIGZONE=$T/zone")
}

# unwrap: in records mode, every run of the stand-in had the records
# wrapper's options after the tool's own, those of a batch or of a lookup
# alone; they are checked and taken off dig.log, for expect_asked
unwrap() {
	[ "$mode" = records ] || return 0
	local line alone=' +noshort +noall +answer +comments +nottlid +nocl'
	local batch=' +noshort +noall +answer +comments +question +nottlid +nocl'
	while IFS= read -r line; do
		case $line in
		'+short -f '*"$batch") printf '%s\n' "${line%"$batch"}" ;;
		'+short -x '*"$alone") printf '%s\n' "${line%"$alone"}" ;;
		interrupted) echo "$line" ;;
		*) fail "the records wrapper ran the stand-in so: $line" ;;
		esac
	done <"$T/dig.log" >"$T/dig.unwrapped"
	mv "$T/dig.unwrapped" "$T/dig.log"
}

# cues CUE...: the cues as env takes them, into the array cueargs; a cue is
# VAR=VALUE, the addresses of its value separated by commas
cues() {
	local c
	cueargs=()
	for c; do cueargs+=("${c//,/ }"); done
}

# asreference [CUE...]: the list per lookup in $T/per, with the stand-in's
# cues CUE and no others, from the case's files as they are
asreference() {
	cues "$@"
	mkdir "$T/per"
	cp -p -- * "$T/per/"
	(cd "$T/per" && env "${modecues[@]}" "${cueargs[@]}" PATH="$front$T/bin:$PATH" "$PBS" list >"$T/per.out" 2>"$T/per.err")
	echo $? >"$T/per.rc"
	: >"$T/dig.log"
}

# inbatch CUE...: the list in batch mode in the case's directory, with the
# stand-in's cues CUE
inbatch() {
	cues "$@"
	env "${modecues[@]}" "${cueargs[@]}" PTR_BLOCK_SWEEP_BATCH=1 PATH="$front$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err"
	rc=$?
	unwrap
}

# expect_same: what the batch run printed, its status and the files it
# left are those of the reference, byte for byte, with the same modes
expect_same() {
	cmp -s "$T/per.out" "$T/out" || fail "standard output: $(head -c 300 "$T/out"), per lookup: $(head -c 300 "$T/per.out")"
	[ "$rc" = "$(cat "$T/per.rc")" ] || fail "exit status $rc, per lookup $(cat "$T/per.rc")"
	[ -s "$T/err" ] && fail "standard error: $(head -c 300 "$T/err")"
	diff -r "$T/per" . >/dev/null || fail "files differ: $(diff -r "$T/per" . | head -c 300)"
	[ "$(cd "$T/per" && stat -c '%n %a' -- * .[!.]* 2>/dev/null)" = "$(stat -c '%n %a' -- * .[!.]* 2>/dev/null)" ] ||
		fail "modes: $(stat -c '%n %a' -- * .[!.]* 2>/dev/null | tr '\n' ' ')"
}

# --- lookups retried or lost inside the batch, each answered alone: the
# files of a server that loses nothing
# NAME | cues of the batch | the hosts of 10.0.1 asked again alone
for m in names records; do
while IFS='|' read -r name cues again; do
	batchcase "$name ($m)"
	inmode "$m"
	list 10.0.1.0/24 10.0.2.0/24
	echo old >010.000.001.0-24-inaddr.txt
	chmod 640 010.000.001.0-24-inaddr.txt
	asreference
	# shellcheck disable=SC2086 # one cue a word
	inbatch $cues
	expect_same
	expect_status 0
	[ "$m" = names ] || grep -qxF "$(printf '5.1.0.10.in-addr.arpa.\tPTR\tsecond.example.')" 010.000.001.0-24-inaddr.txt ||
		fail "no records in 010.000.001.0-24-inaddr.txt: $(head -c 300 010.000.001.0-24-inaddr.txt)"
	expect_out "$(ready 10.0.1 1)$(ready 10.0.2 2)"
	# shellcheck disable=SC2046,SC2086 # one address a word
	expect_asked batch 10.0.1 $(for h in $again; do echo "10.0.1.$h"; done) batch 10.0.2
done <<'CASES'
a time-out before an answer (a warning, no part of it)|DIGLATE=10.0.1.3||
a late answer's ID mismatch before an answer|DIGRETRY=10.0.1.4||
an answer of status SERVFAIL|DIGSERVFAIL=10.0.1.5|5
no answer in the middle|DIGLOST=10.0.1.6|6
no answer for the first and the last host|DIGLOST=10.0.1.0,10.0.1.255|0 255
all of these in one batch|DIGRETRY=10.0.1.4 DIGSERVFAIL=10.0.1.5 DIGLOST=10.0.1.6,10.0.1.8 DIGLATE=10.0.1.3,10.0.1.7|5 6 8
CASES
done

# --- a lookup that fails every try, in the batch and alone: the block
# ends exactly as per lookup, what came before it kept
# NAME | cues of both runs | cues of the batch alone | the hosts of 10.0.1 asked again alone | where it stopped
for m in names records; do
while IFS='|' read -r name cues extra again stop; do
	batchcase "$name ($m)"
	inmode "$m"
	list 10.0.1.0/24 10.0.2.0/24
	echo old >010.000.001.0-24-inaddr.txt
	# shellcheck disable=SC2086 # one cue a word
	asreference $cues
	# shellcheck disable=SC2086 # one cue a word
	inbatch $cues $extra
	expect_same
	expect_status 2
	expect_out "$(ready 10.0.1 1)Lookups for 10.0.1.0/24 stopped at $stop.\\n$(ready 10.0.2 2)"
	# shellcheck disable=SC2046,SC2086 # one address a word
	expect_asked batch 10.0.1 $(for h in $again; do echo "10.0.1.$h"; done) batch 10.0.2
done <<'CASES'
in the middle|DIGFAIL=10.0.1.77=9||77|10.0.1.77: exit status 9
the first host|DIGFAIL=10.0.1.0=9||0|10.0.1.0: exit status 9
the last host (dig exits with its status)|DIGFAIL=10.0.1.255=9||255|10.0.1.255: exit status 9
after part of a line alone|DIGPART=10.0.1.9=9||9|10.0.1.9: exit status 9
after a host answered alone|DIGFAIL=10.0.1.77=9|DIGLOST=10.0.1.5|5 77|10.0.1.77: exit status 9
CASES
done

# --- answers from a zone, a host of two names and hosts of none
# (NXDOMAIN): each name a line, as the lookups alone leave them
batchcase "names from a zone: two for a host, none for most"
inmode names
list 10.0.1.0/24
printf '%s\n' '10.0.1.0 net.example.' '10.0.1.5 a.example.' '10.0.1.5 b.example.' '10.0.1.255 last.example.' >"$T/zone"
asreference DIGZONE="$T/zone"
inbatch DIGZONE="$T/zone"
expect_same
expect_status 0
expect_asked batch 10.0.1
[ "$(cat 010.000.001.0-24-inaddr.txt)" = "$(printf '%s\n' net.example. a.example. b.example. last.example.)" ] ||
	fail "the block's file: $(head -c 300 010.000.001.0-24-inaddr.txt)"

# --- a batch that cannot be read at all: the block again, per lookup
batchcase "a line that is no part of any answer: the block per lookup"
inmode names
list 10.0.1.0/24
asreference
inbatch DIGCUT=10.0.1.5 DIGLOST=10.0.1.6
expect_same
expect_status 0
# shellcheck disable=SC2046 # one address a word
expect_asked batch 10.0.1 $(hosts 256 10.0.1)

casename="the whole test"
expect_alone
finish
