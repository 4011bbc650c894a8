# shellcheck shell=bash
# ptr-block-sweep-nightly with batch=yes and batch=no in its settings, with
# the real ptr-block-sweep-parallel and ptr-block-sweep-diff and the
# stand-in dig that takes batches (batch-lib.sh): batch=yes sweeps each
# block in one batch, names it among the run's settings, and makes the
# same result files as batch=no, which asks one lookup at a time.
. "$(dirname "$0")/../common/lib.sh"
: "${PBSN:?PBSN must name ptr-block-sweep-nightly}" "${PBSD:?PBSD must name the built ptr-block-sweep-diff}"
. "$(dirname "$0")/../common/parallel-lib.sh"
. "$(dirname "$0")/../common/batch-lib.sh"
BATCHNEW=pcase
PBSN=$(cd "$(dirname "$PBSN")" && pwd)/$(basename "$PBSN")
PBSD=$(cd "$(dirname "$PBSD")" && pwd)/$(basename "$PBSD")
PATH=$(dirname "$PBSP"):$(dirname "$PBSD"):$PATH
conf=$(cd "$(dirname "$0")/../../etc/ptr-block-sweep" && pwd)/sweep.conf

# nightly KEY=VALUE...: the runner with the shipped settings and these, one
# block at a time, on the list 10.1.2.0/24 10.1.3.0/24, with the state
# directory $T/state; sets rc
nightly() {
	mkdir -p "$T/etc"
	{ cat "$conf" && printf '%s\n' jobs=1 "$@"; } >"$T/etc/sweep.conf"
	printf '10.1.2.0/24\n10.1.3.0/24\n' >"$T/etc/prefixes"
	: >"$T/dig.log"
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSN" -c "$T/etc/sweep.conf" -l "$T/etc/prefixes" -d "$T/state" >"$T/out" 2>"$T/err"
	rc=$?
}

batchcase "batch=yes, then batch=no: the same files"
# the stand-in answers bare names alone
nightly records=no batch=yes
expect_status 0
expect_asked batch 10.1.2 batch 10.1.3
first=$(readlink "$T/state/latest")
[[ $(head -n 1 "$T/state/$first/sweep.log") =~ ^'== '[^\ ]+' (records=no server= port= sshlogins= batch=yes): ptr-block-sweep-parallel -j 1 --batch ' ]] ||
	fail "the run's first line: $(head -n 1 "$T/state/$first/sweep.log")"
grep -q '^run [0-9TZ]* finished: 2 blocks, 512 names, no earlier run to compare with, 0 failed$' "$T/out" || fail "standard output: $(cat "$T/out")"
# a second later, a run of its own name
while [ "$(date -u +%Y%m%dT%H%M%SZ)" = "${first#runs/}" ]; do sleep 0.1; done
nightly records=no
expect_status 0
# shellcheck disable=SC2046 # one address a word
expect_asked $(hosts 256 10.1.2) $(hosts 256 10.1.3)
second=$(readlink "$T/state/latest")
[ "$second" != "$first" ] || fail "no second run"
[[ $(head -n 1 "$T/state/$second/sweep.log") == *'(records=no server= port= sshlogins=): ptr-block-sweep-parallel -j 1 -r '* ]] && fail "records mode in the second run"
[[ $(head -n 1 "$T/state/$second/sweep.log") == *'(records=no server= port= sshlogins=): ptr-block-sweep-parallel -j 1 '* ]] ||
	fail "the second run's first line: $(head -n 1 "$T/state/$second/sweep.log")"
grep -q '^run [0-9TZ]* finished: 2 blocks, 512 names, 0 changes since [0-9TZ]*, 0 failed$' "$T/out" || fail "standard output: $(cat "$T/out")"
for f in 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt; do
	cmp -s "$T/state/$first/$f" "$T/state/$second/$f" || fail "$f differs between the two runs"
done

finish
