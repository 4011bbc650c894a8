# ptr-block-sweep-parallel against the limits of the machine, with the
# stand-in dig: a list of 200,000 lines, GNU parallel's own settings, a
# directory that cannot be written and a disk that fills up.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

pcase "200,000 empty lines after a block: linear, no command-line limit"
{
	echo 10.1.2.0/24
	yes '' | head -n 200000
} >list
start=$SECONDS
runpar list
expect_status 0
[ "$(grep -c '^Last line reached\.  1 prefix lines found $' "$T/out")" = 200000 ] || fail "$(grep -c '^Last' "$T/out") summaries"
# a pass over the list per line would take hours; five minutes is room for
# a loaded machine
[ $((SECONDS - start)) -lt 300 ] || fail "$((SECONDS - start)) s for 200,000 empty lines"
expect_summary "1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found"

# None of GNU parallel's own settings applies: each row sets one, then the
# run must be as a sequential one.  Each row: a name and the setting.
while IFS=';' read -r name setting; do
	pcase "GNU parallel's own settings do not apply: $name"
	mkdir -p "$T/home/.parallel" "$T/xdg/parallel"
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	(eval "$setting" && runpar -j 2 list && echo "$rc" >"$T/rc")
	rc=$(cat "$T/rc")
	expect_status 0
	[ -s "$T/out" ] || fail "nothing on standard output"
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	expect_as_sequential
done <<'EOF2'
PARALLEL;export PARALLEL=--dry-run
PARALLEL_SHELL;export PARALLEL_SHELL=/bin/false
PARALLEL_ENV;export PARALLEL_ENV='exit 5;'
~/.parallelrc;echo --tag >"$T/home/.parallelrc"; export HOME=$T/home
~/.parallel/config;echo --tag >"$T/home/.parallel/config"; export HOME=$T/home
XDG_CONFIG_HOME;echo --dry-run >"$T/xdg/parallel/config"; export XDG_CONFIG_HOME=$T/xdg
EOF2

pcase "GNU parallel's own settings do not apply: /etc/parallel/config"
if inmountns; then
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	mkdir -p "$T/etc/parallel" "$T/over" "$T/work"
	echo --tag >"$T/etc/parallel/config"
	# shellcheck disable=SC2016 # expanded by the bash in the mount namespace
	nsrun 'mount -t overlay overlay -o "lowerdir=$T/etc:/etc,upperdir=$T/over,workdir=$T/work" /etc || exit 99
		[ "$(cat /etc/parallel/config)" = --tag ] || exit 99' -j 2 list
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_as_sequential
fi

# A current directory that cannot be written: no lookup at all.
pcase "a current directory that cannot be written: status 3, no lookup"
if inmountns; then
	mkdir ro
	list 10.1.2.0/24
	cp list ro/
	nsrun 'mount --bind ro ro && mount -o remount,bind,ro ro && cd ro || exit 99' list
	expect_status 3
	expect_errlines "ptr-block-sweep-parallel: cannot make $rundir in $T/run/ro: the current directory must be writable"
	expect_lookups
	[ "$(ls -A ro)" = list ] || fail "files in the directory: $(ls -A ro)"
fi

# A current directory on a full file system: status 3 and one line that
# says so, no lookup, nothing of the run left.  Each row: the name, and the
# bytes freed after the filler filled it.
for row in "no page free:0" "one page free:4096"; do
	pcase "a current directory with ${row%%:*}: status 3, no lookup"
	inmountns || continue
	mkdir full
	list 10.1.2.0/24
	# shellcheck disable=SC2016 # expanded by the bash in the mount namespace
	nsrun 'mount -t tmpfs -o size=64k tmpfs full && cd full && cp ../list . || exit 99
		head -c 1M /dev/zero >fill 2>/dev/null
		truncate -s "-$1" fill || exit 99
		"$PBSP" list >"$T/out" 2>"$T/err"
		echo $? >"$T/rc"
		ls -A >"$T/left"
		exit 0' "${row#*:}"
	rc=$(cat "$T/rc")
	expect_status 3
	expect_out ""
	expect_errlines "ptr-block-sweep-parallel: cannot write in $rundir in $T/run/full: No space left on device"
	expect_lookups
	[ "$(cat "$T/left")" = "$(printf 'fill\nlist')" ] || fail "left in the directory: $(tr '\n' ' ' <"$T/left")"
done

# A disk that fills up during the sweep: the block that was being swept
# fails (status 3) and names the cause, its old file stays as it was, the
# blocks that ended are in place; --resume sweeps what was left.
pcase "a disk that fills up: the block fails, the old files stay"
if inmountns; then
	mkdir full
	list 10.1.2.0/24 10.1.3.0/24
	sequential "$T/run/list"
	# the file system is 1 MiB: the filler fills it from 10.1.3.100 on, and
	# again at each later lookup of the block, since the run may free a
	# little space (the first block settling) after the first fill; the
	# resume comes after stopfill
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
case $3 in
10.1.3.*)
	if [ ! -e "$T/stopfill" ] && { [ -e "$T/filled" ] || [ "$3" = 10.1.3.100 ]; }; then
		: >"$T/filled"
		head -c 2M /dev/zero >>"$T/run/full/fill" 2>/dev/null
	fi
	;;
esac
exec "$T/bin/dig.std" "$@"
DIG
	chmod +x "$T/bin/dig"
	# shellcheck disable=SC2016 # expanded by the bash in the mount namespace
	nsrun 'mount -t tmpfs -o size=1m tmpfs full && cd full && cp ../list . &&
		echo old >010.001.003.0-24-inaddr.txt && chmod 644 010.001.003.0-24-inaddr.txt || exit 99
		"$PBSP" -j 1 list >"$T/out" 2>"$T/err"
		echo $? >"$T/rc"
		cp -p 010.001.003.0-24-inaddr.txt "$T/kept"
		cp 010.001.002.0-24-inaddr.txt "$T/swept"
		ls -A >"$T/left"
		: >"$T/stopfill"
		rm -f fill
		"$PBSP" -j 1 --resume list >"$T/out2" 2>"$T/err2"
		echo $? >"$T/rc2"
		cp 010.001.003.0-24-inaddr.txt "$T/resumed"
		exit 0' list
	rc=$(cat "$T/rc")
	expect_status 3
	# the job says why, or GNU parallel does when it cannot keep the job's output either
	grep -q -e 'ptr-block-sweep-parallel: 10.1.3.0/24 on :: not stored: write error: No space left on device' \
		-e '^parallel: Error: Is the disk full?' "$T/err" || fail "standard error: $(head -c 400 "$T/err")"
	grep -qx 'ptr-block-sweep-parallel: 2 blocks, 1 swept, 0 stopped, 1 failed, 0 left, 256 names found, [0-9.]* s' "$T/err" ||
		fail "no summary: $(tail -n 1 "$T/err")"
	if [ "$(cat "$T/kept")" != old ] || [ "$(stat -c %a "$T/kept")" != 644 ]; then
		fail "the old file was changed: $(stat -c %a "$T/kept") $(head -c 60 "$T/kept")"
	fi
	cmp -s "$T/seq/010.001.002.0-24-inaddr.txt" "$T/swept" || fail "the finished block is not in place"
	grep -qx "$rundir" "$T/left" || fail "no run directory left: $(cat "$T/left")"
	[ "$(cat "$T/rc2")" = 0 ] || fail "--resume exit status $(cat "$T/rc2"): $(cat "$T/err2")"
	cmp -s "$T/seq/010.001.003.0-24-inaddr.txt" "$T/resumed" || fail "--resume did not sweep the block"
fi

finish
