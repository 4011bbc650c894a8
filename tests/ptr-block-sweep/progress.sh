# The progress report of PTR_BLOCK_SWEEP_PROGRESS=FILE (internal, for
# ptr-block-sweep-parallel): FILE in the current directory holds the
# lookups of the block in progress done before the one under way, as three
# digits and a newline, and 256 once the block ended; in batch mode 000
# until the batch is read, then as its single lookups go.  A FILE that
# cannot be made or written changes nothing else.
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
# shellcheck source=tests/common/batch-lib.sh
. "$common/batch-lib.sh"

# waitheld: the stand-in holds its lookup (two minutes at most)
waitheld() {
	for _ in $(seq 2400); do
		[ -e "$T/waiting" ] && return 0
		sleep 0.05
	done
	fail "no lookup was held"
}

newcase "the file says 100 while 10.1.2.100 is held, 256 once the block ended"
list 10.1.2.0/24
DIGHOLD=10.1.2.100 PTR_BLOCK_SWEEP_PROGRESS=progress PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err" &
tool=$!
waitheld
[ "$(od -An -c progress | tr -s ' ')" = ' 1 0 0 \n' ] || fail "while 10.1.2.100 is held: $(od -An -c progress)"
[ "$(stat -c '%F %a' progress)" = 'regular file 600' ] || fail "the file: $(stat -c '%F %a' progress)"
: >"$T/go"
wait "$tool"
rc=$?
expect_status 0
expect_out "$(ready 10.1.2 1)"
# shellcheck disable=SC2046 # one address a word
expect_lookups $(hosts 256 10.1.2)
[ "$(od -An -c progress | tr -s ' ')" = ' 2 5 6 \n' ] || fail "after the block: $(od -An -c progress)"
expect_files list progress 010.001.002.0-24-inaddr.txt
expect_quiet

# The stand-in copies what $T/out names at each address of DIGSNAP: here
# the progress file, as it stands when the lookup (or the batch) reaches
# it; the tool's output goes to $T/tool.out.
newcase "a stopped block: the host it stopped at, then 256"
list 10.1.2.0/24
ln -s "$T/run/progress" "$T/out"
DIGSNAP=10.1.2.7 DIGFAIL=10.1.2.7=9 PTR_BLOCK_SWEEP_PROGRESS=progress PATH="$T/bin:$PATH" "$PBS" list >"$T/tool.out" 2>"$T/err"
rc=$?
expect_status 2
[ "$(od -An -c "$T/snap.10.1.2.7" | tr -s ' ')" = ' 0 0 7 \n' ] || fail "at 10.1.2.7: $(od -An -c "$T/snap.10.1.2.7")"
[ "$(cat progress)" = 256 ] || fail "after the block: $(od -An -c progress)"
expect_quiet

newcase "batch mode: 000 while each batch runs, then the host asked again alone"
list 10.1.2.0/24 10.1.3.0/24
ln -s "$T/run/progress" "$T/out"
DIGSNAP='10.1.2.100 10.1.2.200 10.1.3.100' DIGSERVFAIL=10.1.2.200 PTR_BLOCK_SWEEP_BATCH=1 PTR_BLOCK_SWEEP_PROGRESS=progress \
	PATH="$T/bin:$PATH" "$PBS" list >"$T/tool.out" 2>"$T/err"
rc=$?
expect_status 0
expect_asked batch 10.1.2 10.1.2.200 batch 10.1.3
[ "$(cat "$T/snap.10.1.2.100" 2>&1)" = 000 ] || fail "during the first batch: $(cat "$T/snap.10.1.2.100" 2>&1)"
[ "$(cat "$T/snap.10.1.3.100" 2>&1)" = 000 ] || fail "during the second batch: $(cat "$T/snap.10.1.3.100" 2>&1)"
[ "$(cat "$T/snap.10.1.2.200" 2>&1)" = 200 ] || fail "when 10.1.2.200 was asked alone: $(cat "$T/snap.10.1.2.200" 2>&1)"
[ "$(cat progress)" = 256 ] || fail "after the block: $(od -An -c progress)"
expect_quiet

# A FILE that cannot be made or written, or that is no plain name in the
# current directory: the run is the run without the variable, and nothing
# is made, followed or written.  SETUP makes what stands there first.
# VALUE | SETUP | what stands there after
while IFS='|' read -r value setup after; do
	newcase "PTR_BLOCK_SWEEP_PROGRESS='$value' where $setup: ignored"
	list 10.1.2.0/24
	case $setup in
	nothing) ;;
	'a directory sub') mkdir sub ;;
	'a link to a missing file') ln -s "$T/target" progress ;;
	'a link to a file') echo kept >"$T/target" && ln -s "$T/target" progress ;;
	'a directory') mkdir progress ;;
	'a FIFO without a reader') mkfifo progress ;;
	esac
	PATH="$T/bin:$PATH" DIGFAIL=10.1.2.3=9 PTR_BLOCK_SWEEP_PROGRESS=$value timeout 60 "$PBS" list >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 2
	expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.3: exit status 9.\n"
	expect_lookups 10.1.2.0 10.1.2.1 10.1.2.2 10.1.2.3
	# shellcheck disable=SC2086 # the names, a word each
	expect_files list 010.001.002.0-24-inaddr.txt $after
	[ -e sub/progress ] && fail "made sub/progress"
	case $setup in
	'a link to a missing file') [ -e "$T/target" ] && fail "made the link's target" ;;
	'a link to a file') [ "$(cat "$T/target")" = kept ] || fail "wrote through the link: $(cat "$T/target")" ;;
	esac
	expect_quiet
done <<'TABLE'
|nothing|
sub/progress|a directory sub|sub
./progress|nothing|
progress|a link to a missing file|progress
progress|a link to a file|progress
progress|a directory|progress
progress|a FIFO without a reader|progress
TABLE

newcase "an old file of that name holds the four bytes alone after the run"
list 10.1.2.0/24
printf 'an older and longer text\n' >progress
DIGFAIL=10.1.2.3=9 PTR_BLOCK_SWEEP_PROGRESS=progress PATH="$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err"
rc=$?
expect_status 2
[ "$(od -An -c progress | tr -s ' ')" = ' 2 5 6 \n' ] || fail "after the block: $(od -An -c progress)"
expect_quiet

finish
