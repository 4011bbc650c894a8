# shellcheck shell=bash
# Shared by the tests of batch mode, after lib.sh: a stand-in dig that
# also takes a batch, "+short -f FILE", as dig does: one answer after
# another, the status of its last lookup, and for a lookup that fails
# dig's ";;" lines on standard output.

# batchcase NAME: a case whose stand-in takes batches as well; on cue
#   DIGFAIL="ADDR=STATUS ..."  fails at ADDR, alone or inside a batch,
#   DIGWARN=ADDR               says something on standard error at ADDR,
#   DIGRETRY=ADDR              prints dig's ";;" line of an answer that came late,
#   DIGCUT=ADDR                answers ADDR without its newline inside a batch,
#   DIGPART="ADDR=STATUS ..."  as DIGFAIL, but alone writes part of a line first,
#   DIGHUGE=ADDR               answers ADDR inside a batch with a line of 17 MB,
#   DIGQUIT=ADDR=STATUS        a batch that asks for ADDR exits with STATUS, having printed nothing,
#   DIGFIRST=FILE              runs FILE before a batch's file is read,
#   DIGHOLD=ADDR, DIGWAIT=ADDR as in every case (lib.sh).
# BATCHNEW=pcase makes it a case of the parallel script's (parallel-lib.sh).
# A batch's file is copied to $T/queries.N, N its line in dig.log.
batchcase() {
	"${BATCHNEW:-newcase}" "$1"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
batch=
[ "$2" = -f ] && batch=$3
answer() {
	for f in ${DIGFAIL:-} ${DIGPART:-}; do
		if [ "${f%=*}" = "$1" ]; then
			if [ -n "$batch" ]; then
				printf ';; communications error to 127.0.0.1#53: timed out\n;; no servers could be reached\n'
			else
				case " ${DIGPART:-} " in *" $f "*) printf 'name-for-%s' "$1" ;; esac
			fi
			return "${f#*=}"
		fi
	done
	[ "$1" = "${DIGWARN:-}" ] && echo "dig: a warning about $1" >&2
	[ "$1" = "${DIGRETRY:-}" ] && echo ';; Warning: ID mismatch: expected ID 1, got 2'
	if [ "$1" = "${DIGHOLD:-}" ]; then
		: >"$T/waiting"
		i=0
		while [ ! -e "$T/go" ]; do
			[ $i -ge 2400 ] && { echo "held for two minutes" >>"$T/dig.log"; exit 1; }
			sleep 0.05
			i=$((i + 1))
		done
	fi
	if [ "$1" = "${DIGWAIT:-}" ]; then
		trap 'echo interrupted >>"$T/dig.log"; exit 0' INT TERM
		: >"$T/waiting"
		i=0
		while [ $i -lt 120 ]; do sleep 1; i=$((i + 1)); done
		echo "waited two minutes for an interrupt" >>"$T/dig.log"
		exit 1
	fi
	if [ -n "$batch" ] && [ "$1" = "${DIGHUGE:-}" ]; then
		head -c 17000000 /dev/zero | tr '\0' a
		echo
		return 0
	fi
	if [ -n "$batch" ] && [ "$1" = "${DIGCUT:-}" ]; then
		printf 'name-for-%s.' "$1"
		return 0
	fi
	printf 'name-for-%s.\n' "$1"
}
if [ -z "$batch" ]; then
	answer "$3"
	exit
fi
[ -n "${DIGFIRST:-}" ] && "$DIGFIRST"
# copied beside and renamed: two batches at once may count the same line,
# and two cp onto one new name can fail ("File exists"), which would be
# dig's own complaint on standard error and drop the batch
n=$(wc -l <"$T/dig.log")
cp "$batch" "$T/queries.$n.$$" && mv -f "$T/queries.$n.$$" "$T/queries.$n"
[ -n "${DIGQUIT:-}" ] && grep -qx -e "-x ${DIGQUIT%=*}" "$batch" && exit "${DIGQUIT#*=}"
s=0
while read -r x a; do
	answer "$a"
	s=$?
done <"$batch"
exit "$s"
DIG
	unset DIGWARN DIGRETRY DIGCUT DIGPART DIGHUGE DIGQUIT DIGFIRST
}

# expect_asked WHAT...: dig was run exactly so, in this order: "batch
# B.C.D" for "+short -f" and a file of the tool's own, reached through a
# descriptor it was given (/dev/fd/N) and by no name, which held the 256
# lines "-x B.C.D.N" and nothing else, an address for "+short -x" and it.
# What the stand-in says when it is interrupted is not a lookup (it may
# come after the tool's end).
expect_asked() {
	local want got n=0 line name block
	want=$(for w in "$@"; do
		case $w in
		batch) ;;
		[0-9]*.*.*.*) echo "+short -x $w" ;;
		*) echo "batch $w" ;;
		esac
	done)
	got=$(grep -v '^interrupted$' "$T/dig.log" | while IFS= read -r line; do
		n=$((n + 1))
		case $line in
		'+short -f '*)
			name=${line#+short -f }
			[[ $name =~ ^/dev/fd/[0-9]+$ ]] || echo "a batch file named $name"
			block=$(sed -n '1s/^-x \(.*\)\.0$/\1/p' "$T/queries.$n")
			cmp -s "$T/queries.$n" <(hosts 256 "$block" | sed 's/^/-x /') || echo "batch file $n: $(head -c 100 "$T/queries.$n")"
			echo "batch $block"
			;;
		*) echo "$line" ;;
		esac
	done)
	[ "$want" = "$got" ] ||
		fail "dig was asked otherwise, the first difference: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -n 2 | tr '\n' ' ')"
}

