# shellcheck shell=bash
# ptr-block-sweep-parallel --batch on this machine, with the stand-in dig
# that takes batches (batch-lib.sh): the same output, status, host record
# and result files as the same run per lookup, a block with a failed
# lookup swept again per lookup, and --resume of a batch run.
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"
. "$(dirname "$0")/../common/batch-lib.sh"
BATCHNEW=pcase

# Each row: a name, the list (a printf format), the stand-in's cue, and
# the lookups asked per lookup after the blocks' batches, in any order
while IFS='|' read -r name lines cue after; do
	batchcase "as per lookup: $name"
	# shellcheck disable=SC2059 # the list is a printf format
	printf "$lines" >list
	[ -n "$cue" ] && export "${cue?}"
	perlookup -j 3
	runpar --batch -j 3 list
	expect_as_perlookup
	[ "$(grep -c '^+short -f ' "$T/dig.log")" = "$(grep -c /24 list)" ] || fail "batches: $(grep -c '^+short -f ' "$T/dig.log")"
	# shellcheck disable=SC2086 # one block and a count a word
	[ "$(grep -v '^+short -f ' "$T/dig.log" | sort)" = "$(set -- $after && [ $# -gt 0 ] && hosts "$2" "$1" | sed 's/^/+short -x /' | sort)" ] ||
		fail "asked per lookup: $(grep -v '^+short -f ' "$T/dig.log" | head -n 3 | tr '\n' ' ')..."
	expect_nothing_left
done <<'EOF2'
three blocks and the summaries around them|\n10.1.2.0/24\n\n10.1.3.0/24\n10.1.4.0/24\n\n||
a lookup in the middle of a block fails|10.1.2.0/24\n10.1.3.0/24\n10.1.4.0/24\n|DIGFAIL=10.1.3.77=9|10.1.3 78
the last lookup of a block fails|10.1.2.0/24\n10.1.3.0/24\n10.1.4.0/24\n|DIGFAIL=10.1.3.255=10|10.1.3 256
EOF2

# A batch run cut short by SIGTERM during its second block's batch keeps
# the first block, and is resumed with --batch only: resumed so, it sweeps
# the blocks that were left, each in one batch, and ends as a run per
# lookup of the whole list would.
batchcase "--resume of a batch run cut short during a batch"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
perlookup -j 1
DIGWAIT=10.1.3.9 signalled TERM script --batch -j 1 list
[ "$how" = "signal 15" ] || fail "the first run ended by $how, not by SIGTERM"
expect_asked batch 10.1.2 batch 10.1.3
cmp -s "$T/per/010.001.002.0-24-inaddr.txt" 010.001.002.0-24-inaddr.txt || fail "the first block was not kept"
expect_files list 010.001.002.0-24-inaddr.txt "$record" "$rundir"
expect_nothing_left
for opts in "" "-r"; do
	: >"$T/dig.log"
	# shellcheck disable=SC2086 # one option a word, or none
	runpar $opts --resume list
	expect_status 1
	expect_out ""
	if [ -z "$opts" ]; then
		expect_errlines "ptr-block-sweep-parallel: the unfinished run in $rundir was begun with --batch: resume it with --batch, or start afresh without --resume"
	else
		expect_errlines "ptr-block-sweep-parallel: the unfinished run in $rundir was begun without -r: resume it without -r, or start afresh without --resume"
	fi
	expect_asked
done
: >"$T/dig.log"
runpar --batch -j 1 --resume list
expect_status 0
expect_out "$(ready 10.1.3 1)$(ready 10.1.4 1)"
expect_summary "3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found"
expect_asked batch 10.1.3 batch 10.1.4
rm -rf "$T/per/list" "$T/per/$record"
for f in "$T"/per/*; do
	cmp -s "$f" "$(basename "$f")" || fail "$(basename "$f") differs from the run per lookup"
done
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt "$record"
expect_nothing_left

# A dig wrapper of the user's that makes a temporary file in TMPDIR: every
# batch works, in the run's own TMPDIR, and nothing is swept again
batchcase "--batch through a dig wrapper that makes a temporary file in TMPDIR"
list 10.1.2.0/24 10.1.3.0/24
tempdig
perlookup -j 1
: >"$T/tempdig.dirs"
runpar --batch -j 1 list
expect_as_perlookup
expect_asked batch 10.1.2 batch 10.1.3
expect_tempdig
expect_nothing_left

# begun per lookup, resumed with --batch: refused before any lookup
batchcase "--resume with --batch of a run begun without it"
list 10.1.2.0/24 10.1.3.0/24
DIGWAIT=10.1.3.9 signalled TERM script -j 1 list
: >"$T/dig.log"
runpar --batch --resume list
expect_status 1
expect_errlines "ptr-block-sweep-parallel: the unfinished run in $rundir was begun without --batch: resume it without --batch, or start afresh without --resume"
expect_asked
expect_nothing_left

finish
