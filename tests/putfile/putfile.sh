# putfile, the nightly runner's command for its files: standard input into
# DIR/NAME whole or not at all, by descriptor, in a fresh directory; what it
# leaves there, its one line on failure, and what --read prints.
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
: "${PBSPUT:?PBSPUT must name the built putfile}"
PBSPUT=$(cd "$(dirname "$PBSPUT")" && pwd)/$(basename "$PBSPUT")
text='# HELP a b
a 1
'

# putin DIR NAME MODE: putfile with $text on its standard input, a minute
# at most; sets rc
putin() {
	printf '%s' "$text" | timeout 60 "$PBSPUT" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# expect_held FILE...: the case's directory d holds exactly these names
expect_held() {
	[ "$(cd d && find . -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')" = "$(printf '%s\n' "$@" | grep . | sort | tr '\n' ' ')" ] ||
		fail "d holds: $(cd d && find . -mindepth 1 -printf '%f ')"
}

# Each row: what stands at the name before, and the commands that make it.
# The file is made whole, with the mode given (not the umask's), and
# renamed onto the name, whatever stood there; a link's target is neither
# read nor written.
while IFS='|' read -r what setup; do
	newcase "a write onto $what"
	mkdir d
	echo "root's alone" >target
	eval "$setup"
	(umask 077 && putin d m.prom 0644 && echo "$rc" >rc)
	rc=$(cat rc)
	expect_status 0
	expect_out ""
	expect_quiet
	{ [ -f d/m.prom ] && [ ! -L d/m.prom ]; } || fail "d/m.prom is not a regular file"
	[ "$(cat d/m.prom)" = "$(printf '%s' "$text")" ] || fail "d/m.prom holds: $(head -c 200 d/m.prom | tr '\n' '|')"
	[ "$(stat -c %a d/m.prom)" = 644 ] || fail "the mode is $(stat -c %a d/m.prom)"
	[ "$(cat target)" = "root's alone" ] || fail "the link's target was written"
	expect_held m.prom
done <<'ROWS'
nothing|:
a file|echo old >d/m.prom
a link|ln -s ../target d/m.prom
a FIFO|mkfifo d/m.prom
ROWS

# Each row: what is wrong, the commands that make it so, the arguments,
# and the line's end.  Status 1, one line, the old file as it was, nothing
# else left.
while IFS='|' read -r what setup args says; do
	newcase "a write that fails: $what"
	mkdir d
	echo old >d/m.prom
	eval "$setup"
	read -r -a argv <<<"$args"
	putin "${argv[@]}"
	expect_status 1
	expect_out ""
	[ "$(cat "$T/err")" = "putfile: $says" ] || fail "standard error: $(cat "$T/err")"
	[ "$(cat d/m.prom)" = old ] || fail "the old file became: $(head -c 200 d/m.prom)"
	case $what in
	'the name is a directory') expect_held m.prom n.prom ;;
	*) expect_held m.prom ;;
	esac
done <<'ROWS'
the directory is a link|ln -s d dl|dl m.prom 0644|cannot write dl/m.prom: not a directory, or a symbolic link
the directory is a file|: >f|f m.prom 0644|cannot write f/m.prom: not a directory, or a symbolic link
no directory|:|none m.prom 0644|cannot write none/m.prom: No such file or directory
the name is a directory|mkdir d/n.prom|d n.prom 0644|cannot write d/n.prom: Is a directory
ROWS

newcase "a write on a full file system: the old file stays whole, nothing else is left"
if unshare -m --propagation private true 2>/dev/null; then
	mkdir d after
	# shellcheck disable=SC2016 # expanded by the bash in the namespace
	printf '%s' "$text" | PBSPUT=$PBSPUT timeout 60 unshare -m --propagation private bash -c '
		mount -t tmpfs -o size=64k tmpfs d || exit 99
		echo old >d/m.prom
		cat /dev/zero >d/filler 2>/dev/null
		"$PBSPUT" d m.prom 0644
		rc=$?
		rm d/filler
		cp -a d/. after/
		exit $rc' >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 1
	[ "$(cat "$T/err")" = "putfile: cannot write d/m.prom: No space left on device" ] || fail "standard error: $(cat "$T/err")"
	[ "$(cat after/m.prom)" = old ] || fail "the old file became: $(head -c 200 after/m.prom)"
	[ "$(cd after && find . -mindepth 1 -printf '%f ')" = 'm.prom ' ] || fail "left: $(cd after && find . -mindepth 1 -printf '%f ')"
else
	[ "${CI:-}" = true ] && fail "needed in CI: a private mount namespace"
	echo "skipped [$casename]: no private mount namespace here"
fi

newcase "the new file swapped for a link while it is written: neither the link nor its target is used"
mkdir d
echo old >d/m.prom
echo "root's alone" >target
chmod 0600 target
mkfifo in
"$PBSPUT" d m.prom 0644 <in >"$T/out" 2>"$T/err" &
put=$!
exec 3>in
printf '%s' "$text" >&3
for _ in $(seq 1200); do
	temp=$(find d -name '.m.prom.??????' -printf '%f\n')
	[ -n "$temp" ] && break
	sleep 0.05
done
if [ -n "$temp" ]; then
	rm "d/$temp"
	ln -s ../target "d/$temp"
else
	fail "no new file in d after a minute"
fi
exec 3>&-
wait "$put"
rc=$?
expect_status 1
[ "$(cat "$T/err")" = "putfile: cannot write d/m.prom: its new file $temp was replaced by another" ] || fail "standard error: $(cat "$T/err")"
[ "$(cat d/m.prom)" = old ] || fail "the old file became: $(head -c 200 d/m.prom)"
{ [ "$(cat target)" = "root's alone" ] && [ "$(stat -c %a target)" = 600 ]; } || fail "the link's target was written or its mode set: $(stat -c %a target)"
[ -L "d/$temp" ] || fail "the link that took the new file's place was removed"

# --read: the file when it is a regular file of this user's with no other
# name, its first 64 KiB; nothing, status 0, for anything else.  Each row:
# what stands at the name, the commands that make it, what is printed.
while IFS='|' read -r what setup prints; do
	newcase "--read of $what"
	mkdir d
	echo "root's alone" >target
	eval "$setup"
	timeout 60 "$PBSPUT" --read d m.prom >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 0
	expect_quiet
	case $prints in
	text) expect_out "$text" ;;
	64k) { [ "$(wc -c <"$T/out")" = 65536 ] && cmp -s -n 65536 d/m.prom "$T/out"; } || fail "printed $(wc -c <"$T/out") bytes" ;;
	*) expect_out "" ;;
	esac
done <<'ROWS'
a file of this user's|printf '%s' "$text" >d/m.prom|text
a file of 70000 bytes|head -c 70000 /dev/zero | tr '\0' x >d/m.prom|64k
nothing|:|
a link|ln -s ../target d/m.prom|
a FIFO|mkfifo d/m.prom|
a file with a second name|echo "root's alone" >d/m.prom && ln d/m.prom second|
ROWS

newcase "--read of another user's file: nothing"
mkdir d
echo 'a 1' >d/m.prom
if [ "$(id -u)" = 0 ] && chown nobody d/m.prom 2>/dev/null; then
	"$PBSPUT" --read d m.prom >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 0
	expect_out ""
	expect_quiet
else
	[ "${CI:-}" = true ] && fail "needed in CI: root, to give a file to another user"
	echo "skipped [$casename]: only root gives a file to another user"
fi

# A wrong command line: the reason and the usage, status 2, nothing made.
while IFS='|' read -r args says; do
	newcase "the command line: $args"
	mkdir d
	read -r -a argv <<<"$args"
	putin "${argv[@]}"
	expect_status 2
	[ "$(head -n 1 "$T/err")" = "putfile: $says" ] || fail "standard error: $(head -n 1 "$T/err")"
	grep -q '^Usage: putfile DIR NAME MODE$' "$T/err" || fail "no usage: $(cat "$T/err")"
	expect_held
done <<'ROWS'
d m.prom|wrong number of arguments
d ../m.prom 0644|NAME must be a file's name in DIR
d .. 0644|NAME must be a file's name in DIR
d m.prom 4755|MODE must be an octal mode, 0 to 777
d m.prom 0x1|MODE must be an octal mode, 0 to 777
ROWS

finish
