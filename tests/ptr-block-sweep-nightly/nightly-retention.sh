# shellcheck shell=bash
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# ptr-block-sweep-nightly's retention, keep=N: after each finished run the
# finished runs beyond the newest N go, in the order they were made, and
# so does every unfinished run made before it; the run itself stays, a
# failed run removes nothing, and runs.order holds what is kept.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/ptr-block-sweep-nightly/nightly-lib.sh
. "$(dirname "$0")/nightly-lib.sh"

# at MINUTE: the runner's clock is 2026-06-01 10:MINUTE UTC; sets name to
# the run's name
at() {
	echo "2026-06-01 10:$1:00 UTC" >"$T/clock"
	name=$(clockrun "2026-06-01 10:$1:00")
}

# expect_order NAME...: runs.order holds exactly these names
expect_order() {
	[ "$(cat "$T/state/runs.order")" = "$(printf '%s\n' "$@")" ] ||
		fail "runs.order: $(tr '\n' ' ' <"$T/state/runs.order"), expected: $*"
}

# A sequence of runs, one a minute: g finishes, f fails (a lookup fails, so
# it stays unfinished and is not resumed).  Each row: keep=, the sequence,
# and the runs left after it, by their place in the sequence (p: still
# unfinished).  Each finished run's summary compares it with the last
# finished one, says nothing of what it removed, and ends with status 0;
# latest is the last finished run.
while IFS='|' read -r keep seq left; do
	scase "keep=$keep, runs $seq: $left stay"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting keep "$keep"
	fakeclock
	names=() good=
	for ((i = 0; i < ${#seq}; i++)); do
		at "1$i"
		names+=("$name")
		if [ "${seq:i:1}" = g ]; then
			rm -f "$T/down"
			compared="no earlier run to compare with"
			[ -z "$good" ] || compared="0 changes since $good"
			nightly
			expect_status 0
			expect_out "run $name finished: 1 blocks, 2 names, $compared, 0 failed\n"
			expect_quiet
			good=$name
		else
			: >"$T/down"
			nightly
			expect_status 2
			expect_out ""
			[ "$(tail -n 1 "$T/err")" = "run $name failed: 1 blocks, 0 names, 1 failed (status 2); it stays in $T/state/runs/$name.part, latest stays ${good:-unset}" ] ||
				fail "the failed run's summary: $(tail -n 1 "$T/err")"
		fi
	done
	want=() order=()
	for i in $left; do
		r=${names[${i%p}]}
		order+=("$r")
		[ "$i" = "${i%p}" ] && want+=("$r") || want+=("$r.part")
	done
	# shellcheck disable=SC2046 # one name a word
	expect_runs $(printf '%s\n' "${want[@]}" | sort)
	expect_order "${order[@]}"
	expect_latest "$good"
done <<'ROWS'
3|gggg|1 2 3
1|gg|1
9999|gggg|0 1 2 3
5|gfg|0 2
1|gfg|2
2|ggfg|1 3
2|gfff|0 1p 2p 3p
2|gffg|0 3
1|fg|1
ROWS

# The runs.order of a state directory is the runner's own record; a line
# that is no run's name, or names a run that is gone, is passed over and
# left out when it is written again.  A state directory from before the
# order was kept has its runs in the order of their names, once: here
# the clock went back, so that the oldest by name is the newest made.
scase "runs.order: lines that name no run are passed over; without it, runs go by name"
printf '10.1.2.0/24\n' >"$T/etc/prefixes"
zone1
setting keep 2
fakeclock
at 30
nightly
first=$name
at 20
nightly
second=$name
expect_order "$first" "$second"
{ echo ../../etc; echo 20260601T100000Z; cat "$T/state/runs.order"; echo 'garbage line'; } >"$T/state/runs.order.x"
mv "$T/state/runs.order.x" "$T/state/runs.order"
at 40
nightly
expect_status 0
expect_out "run $name finished: 1 blocks, 2 names, 0 changes since $second, 0 failed\n"
expect_runs "$second" "$name"
expect_order "$second" "$name"
third=$name
# made in the order 10:40, 10:15; without the order, by name 10:15 goes first
at 15
nightly
back=$name
expect_order "$third" "$back"
rm "$T/state/runs.order"
at 45
nightly
expect_status 0
expect_out "run $name finished: 1 blocks, 2 names, 0 changes since $back, 0 failed\n"
expect_runs "$third" "$name"
expect_order "$third" "$name"

# A runs.order that is not a plain file of the runner's own is not read,
# and nothing is swept or removed.  Each row: what stands in its place.
while read -r what; do
	scase "runs.order as $what: refused"
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting keep 1
	nightly
	first=$(lastrun)
	cp "$T/state/runs.order" "$T/order"
	rm "$T/state/runs.order"
	case $what in
	'a directory') mkdir "$T/state/runs.order" ;;
	'a symbolic link') ln -s "$T/order" "$T/state/runs.order" ;;
	'a dangling symbolic link') ln -s "$T/none" "$T/state/runs.order" ;;
	esac
	: >"$T/dig.log"
	nightly
	expect_status 1
	expect_out ""
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: $T/state/runs.order is not a plain file" ] || fail "standard error: $(cat "$T/err")"
	expect_lookups
	expect_runs "$first"
	expect_latest "$first"
	[ "$(cat "$T/order")" = "$first" ] || fail "the link's target was written: $(cat "$T/order")"
done <<'ROWS'
a directory
a symbolic link
a dangling symbolic link
ROWS

# A run that cannot be removed (here it is a mount point, busy) is named
# with the reason and stays in the order; the run is finished all the
# same, and the next run removes it.  Each row: the run that cannot be
# removed, by its place (p: unfinished), in the sequence g f g.
while read -r busy; do
	scase "a run that cannot be removed ($busy): named, kept, removed by the next run"
	inmountns || continue
	printf '10.1.2.0/24\n' >"$T/etc/prefixes"
	zone1
	setting keep 1
	fakeclock
	at 10
	nightly
	first=$name
	at 11
	: >"$T/down"
	nightly
	rm "$T/down"
	failed=$name.part
	at 12
	case $busy in
	0) stuck=$first ;;
	1p) stuck=$failed ;;
	esac
	nightlyns "mount --bind '$T/state/runs/$stuck' '$T/state/runs/$stuck'"
	expect_status 0
	expect_out "run $name finished: 1 blocks, 2 names, 0 changes since $first, 0 failed\n"
	[ "$(cat "$T/err")" = "ptr-block-sweep-nightly: cannot remove $T/state/runs/$stuck (Device or resource busy); it stays" ] ||
		fail "standard error: $(cat "$T/err")"
	# shellcheck disable=SC2046 # one name a word
	expect_runs $(printf '%s\n' "$stuck" "$name" | sort)
	expect_order "${stuck%.part}" "$name"
	expect_latest "$name"
	at 13
	nightly
	expect_status 0
	expect_quiet
	expect_runs "$name"
	expect_order "$name"
done <<'ROWS'
0
1p
ROWS

finish
