# Shared by the tests of ptr-block-sweep-parallel, after lib.sh: the script
# run in a case's directory with a scratch space of the case's own, and
# checks that nothing of a run is left behind.
# shellcheck disable=SC2153 # PBS is lib.sh's, which checks it
# shellcheck disable=SC2034 # rc, seqrc and usage are read by the tests
# shellcheck disable=SC2012 # the names of result files, plain and known
# shellcheck disable=SC2016 # the test hosts' bash -c scripts expand their own
# shellcheck disable=SC2015 # A && B || fail: it fails when either does
: "${PBSP:?PBSP must name the script ptr-block-sweep-parallel}"
command -v parallel >/dev/null || skip "GNU parallel is missing (Debian package parallel)"
PBSP=$(cd "$(dirname "$PBSP")" && pwd)/$(basename "$PBSP")
# the script finds the tool on PATH, as an installed one would
PATH=$(dirname "$PBS"):$PATH

# what a run leaves beside the result files: the record of which host swept
# which block, and while a run is unfinished its run directory
record=ptr-block-sweep-parallel.hosts
rundir=ptr-block-sweep-parallel.run

# pcase NAME: a fresh case whose scratch space ($TMPDIR) is its own
pcase() {
	newcase "$1"
	mkdir "$T/tmp"
}

# runpar ARG...: the script in the case's directory; sets rc, output in $T/out
runpar() {
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# sequential LIST: the tool's own run of LIST in $T/seq (SEQFIRST=DIR puts
# DIR first on its PATH); its lookups are moved to $T/seq.dig.log, its
# output to $T/seq.out
sequential() {
	mkdir "$T/seq"
	(cd "$T/seq" && PATH="${SEQFIRST:+$SEQFIRST:}$T/bin:$PATH" "$PBS" "$1" >"$T/seq.out" 2>&1)
	seqrc=$?
	mv "$T/dig.log" "$T/seq.dig.log"
	: >"$T/dig.log"
}

# expect_as_sequential: the same lookups as the sequential run (in any
# order), and the same result files, byte for byte
expect_as_sequential() {
	local f
	[ "$(sort "$T/seq.dig.log")" = "$(sort "$T/dig.log")" ] ||
		fail "lookups differ from the sequential run's: $(diff <(sort "$T/seq.dig.log") <(sort "$T/dig.log") | head -5 | tr '\n' ' ')"
	[ "$(ls "$T/seq" | sort)" = "$(ls -I list -I "$record" | sort)" ] ||
		fail "result files $(ls | tr '\n' ' '), the sequential run left $(ls "$T/seq" | tr '\n' ' ')"
	for f in "$T"/seq/*; do
		[ -e "$f" ] || continue
		cmp -s "$f" "$(basename "$f")" || fail "$(basename "$f") differs from the sequential run's"
	done
}

# expect_errlines LINE...: standard error is exactly these lines; in the
# summary line the elapsed time is written "T s"
expect_errlines() {
	local want
	want=$(printf '%s\n' "$@")
	[ "$want" = "$(sed -E 's/, [0-9]+\.[0-9] s$/, T s/' "$T/err")" ] ||
		fail "standard error: $(head -c 600 "$T/err" | tr '\n' '|'), expected: $(printf '%s|' "$@")"
}

# expect_summary COUNTS: standard error is the summary line alone, with
# these counts ("N blocks, ... names found")
expect_summary() {
	expect_errlines "ptr-block-sweep-parallel: $1, T s"
}

# expect_record LINE...: the host record holds these lines, fields
# separated by blanks here
expect_record() {
	local want
	want=$(printf '%s\n' "$@")
	[ "$want" = "$(tr '\t' ' ' <"$record" 2>/dev/null)" ] ||
		fail "host record: $(tr '\t\n' ' |' <"$record" 2>/dev/null | head -c 300), expected: $*"
}

# expect_nothing_left: no process works in the case's directories any more
# (a moment after the script's end: what it started notices it is gone),
# and nothing was put in the scratch space ($TMPDIR)
expect_nothing_left() {
	local pid cwd left
	for _ in $(seq 300); do
		left=
		for pid in /proc/[0-9]*; do
			[ "${pid#/proc/}" = $$ ] && continue
			cwd=$(readlink "$pid/cwd" 2>/dev/null) || continue
			case $cwd in
			"$T" | "$T"/*) left="$left ${pid#/proc/}:$(tr '\0' ' ' <"$pid/cmdline" | head -c 80)" ;;
			esac
		done
		[ -z "$left" ] && break
		sleep 0.1
	done
	[ -z "$left" ] || fail "still running:$left"
	[ -z "$(ls -A "$T/tmp")" ] || fail "left in the scratch space: $(ls -A "$T/tmp")"
}

# inmountns: whether a private mount namespace can be had here (then the
# cases that mount a file system of their own run)
inmountns() {
	unshare -m --propagation private true 2>/dev/null && return 0
	[ "${CI:-}" = true ] && fail "needed in CI: a private mount namespace"
	# shellcheck disable=SC2154 # lib.sh's, set by newcase
	echo "skipped [$casename]: no private mount namespace here"
	return 1
}

# nsrun SETUP ARG...: runpar in a private mount namespace, after the bash
# commands SETUP (mounts of the case's own; they may change directory)
nsrun() {
	local setup=$1
	shift
	# shellcheck disable=SC2016 # expanded by the bash in the namespace
	TMPDIR=${NSTMPDIR:-$T/tmp} PATH="$T/bin:$PATH" unshare -m --propagation private bash -c "$setup"'
		exec "$PBSP" "$@"' nsrun "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# signalled SIG WHEN ARG...: the script in a process group of its own; when
# $T/waiting appears (or every file that WAITFOR names), SIG goes to the
# whole group (WHEN=group, as a terminal sends Ctrl-C) or to the script
# alone (WHEN=script).  Sets how, as ingroupof does.
signalled() {
	local killtool=
	[ "$2" = script ] && killtool=1
	TMPDIR=$T/tmp KILLSIG=$1 KILLTOOL=$killtool ingroupof "$PBSP" "${@:3}"
}

# answers BLOCK FROM TO: what the stand-in answers for those hosts
answers() {
	local i
	for ((i = $2; i <= $3; i++)); do printf 'name-for-%s.%d.\n' "$1" "$i"; done
}

# awaitfile SECS FILE SHOW: waits until FILE appears, SECS seconds at most;
# past that it fails with what the file SHOW holds by then, and returns 1
awaitfile() {
	local end=$((SECONDS + $1))
	while [ ! -e "$2" ]; do
		if [ "$SECONDS" -ge "$end" ]; then
			fail "no $2 after $1 s; $3 holds: $(head -c 400 "$3" 2>/dev/null | tr '\n' '|')"
			return 1
		fi
		sleep 0.05
	done
}

# signalledwithin SECS SIG WHEN ARG...: signalled, except that a script
# that has not ended SECS seconds after the signal is ended then with
# SIGKILL, with its group; how then says so, and names what was still
# running in the case's directories
signalledwithin() {
	local killtool=
	[ "$3" = script ] && killtool=1
	TMPDIR=$T/tmp KILLSIG=$2 KILLTOOL=$killtool READY=30 WITHIN=$1 ingroupof "$PBSP" "${@:4}"
}

# The script per lookup beside the same run with --batch

# perlookup OPTION...: the script per lookup in $T/per on the case's list;
# its output, status and lookups go to $T/per.*
perlookup() {
	mkdir "$T/per"
	cp list "$T/per/"
	(cd "$T/per" && TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" "$@" list >"$T/per.out" 2>"$T/per.err")
	echo $? >"$T/per.rc"
	mv "$T/dig.log" "$T/per.log"
	: >"$T/dig.log"
}

# expect_as_perlookup: the same output, status, standard error (but for
# the time, and --batch in the line that says how to go on), result files
# and host record as the run per lookup, and a run directory kept by both
# or by neither (its id and the order of its records are each run's own)
expect_as_perlookup() {
	cmp -s "$T/per.out" "$T/out" || fail "standard output: $(head -c 300 "$T/out" | tr '\n' '|'), per lookup: $(head -c 300 "$T/per.out" | tr '\n' '|')"
	[ "$rc" = "$(cat "$T/per.rc")" ] || fail "exit status $rc, per lookup $(cat "$T/per.rc")"
	[ "$(sed -E 's/, [0-9]+\.[0-9] s$//' "$T/per.err")" = "$(sed -E 's/, [0-9]+\.[0-9] s$//; s/^(ptr-block-sweep-parallel: to go on: .*) --batch /\1 /' "$T/err")" ] ||
		fail "standard error: $(head -c 300 "$T/err" | tr '\n' '|'), per lookup: $(head -c 300 "$T/per.err" | tr '\n' '|')"
	diff -r -x "$rundir" "$T/per" . >/dev/null || fail "files differ: $(diff -r -x "$rundir" "$T/per" . | head -c 300)"
	{ [ -e "$T/per/$rundir" ] && [ -e "$rundir" ]; } || { [ ! -e "$T/per/$rundir" ] && [ ! -e "$rundir" ]; } ||
		fail "the run directory: $([ -e "$rundir" ] && echo kept || echo gone), per lookup $([ -e "$T/per/$rundir" ] && echo kept || echo gone)"
}

# Test hosts over ssh, for the tests that sweep on remote hosts (after
# scripts/netns.sh's netns -u, lib.sh and the above): two sshd test hosts
# or more, each in a network namespace of its own on a veth pair to this
# test's private namespace, each with a private /tmp and home of its own,
# so that result files must really travel back.  Keys and known hosts are
# the test's own.
#
# As root the hosts run sshd as packaged; as a normal user the whole test
# runs in a user namespace that maps only that user, and sshd runs as that
# user, who is the only one it can log in.

# sshhosts: the client side of the test hosts (skipped where it cannot be
# had); hostup then starts each host
sshhosts() {
	[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
	sbin=/usr/sbin:/sbin
	PATH=$PATH:$sbin
	for need in sshd ssh ssh-keygen rsync ip unshare; do
		command -v "$need" >/dev/null || skip "$need is missing (Debian packages openssh-server, openssh-client, rsync, iproute2, util-linux)"
	done
	me=$(id -un)
	home=$(getent passwd "$me" | cut -d: -f6)
	if [ ! -d "$home" ] || [ ! -d /mnt ]; then
		skip "no home directory for $me, or no /mnt to mount a host's own files on"
	fi

	# Every host's own files are under $H/NAME, which it sees as /mnt: its
	# sshd configuration and keys, its bin (the tool, its own dig), its dig
	# log and its cues.  /tmp and the home directory are empty tmpfs of its own.
	# Where the machine allows, its /usr/bin holds a ptr-block-sweep that must
	# never run: the host's PATH is its own.
	H=$ROOT/hosts
	S=$ROOT/ssh
	mkdir -p "$H" "$S" "$ROOT/sshbin" "$ROOT/fakebin"
	printf '#!/bin/sh\necho "the installed ptr-block-sweep ran" >&2\nexit 99\n' >"$ROOT/fakebin/ptr-block-sweep"
	chmod +x "$ROOT/fakebin/ptr-block-sweep"
	ssh-keygen -q -t ed25519 -N '' -C test -f "$S/id"
	# The client side: this test's key, known hosts and configuration only.
	# The script asks ssh to give up on a host that stops answering after half
	# a minute; here that is a few seconds.
	cat >"$ROOT/sshbin/ssh" <<WRAP
#!/bin/bash
args=()
for a in "\$@"; do
	case \$a in
	ServerAliveInterval=10) a=ServerAliveInterval=1 ;;
	ServerAliveCountMax=3) a=ServerAliveCountMax=2 ;;
	ConnectTimeout=10) a=ConnectTimeout=3 ;;
	esac
	args+=("\$a")
done
exec /usr/bin/ssh -F '$S/config' "\${args[@]}"
WRAP
	chmod +x "$ROOT/sshbin/ssh"
	PATH=$ROOT/sshbin:$PATH
	hostpids=()
	# the names of the hosts that the test started, which the checks look at
	hosts=
	trap 'for p in "${hostpids[@]}"; do kill "$p" 2>/dev/null; done; wait; cleanup' EXIT
}

# hostup NAME ADDR PEER: starts test host NAME, at ADDR, with this end of
# its veth pair at PEER
hostup() {
	local name=$1 addr=$2 peer=$3 h=$H/$1 pid again=
	# a host started again keeps its key, its place in known_hosts and ssh_config
	[ -f "$h/etc/hostkey" ] && again=1
	mkdir -p "$h/bin" "$h/etc"
	[ -n "$again" ] || ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$h/etc/hostkey"
	cp "$S/id.pub" "$h/etc/authorized_keys"
	cp "$PBS" "$h/bin/ptr-block-sweep"
	# the machine's commands, but never an installed ptr-block-sweep: a
	# host without its own copy must have none
	rm -rf "$h/sys"
	mkdir "$h/sys"
	ln -s /usr/bin/* "$h/sys/"
	rm -f "$h/sys"/ptr-block-sweep*
	cat >"$h/etc/sshd_config" <<CFG
ListenAddress $addr:2222
HostKey /mnt/etc/hostkey
AuthorizedKeysFile /mnt/etc/authorized_keys
PidFile none
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
SetEnv PATH=/mnt/bin:/mnt/sys
ClientAliveInterval 1
ClientAliveCountMax 3
CFG
	# The host's dig: its own answers, its own log, cues in files (failat:
	# "ADDR=STATUS ...", waitat: addresses to wait at, one a line; fillat:
	# the address at which its home fills up, and which host 0 of a block
	# empties again, so that every try of a block starts with room; dieat:
	# the number of lookups
	# after which the host dies, with all it runs, and stays dead;
	# stallat: the number after which it says so in /mnt/waiting and
	# waits until its link has gone)
	cat >"$h/bin/dig" <<DIG
#!/bin/sh
# a host dies all at once, before anything of it can ask again: its
# listener first, so that no session starts meanwhile, then every process
# in its network namespace
die() {
	kill -KILL "\$(cat /mnt/pid)" 2>/dev/null
	ns=\$(readlink /proc/\$\$/ns/net)
	for p in /proc/[0-9]*; do
		[ "\${p#/proc/}" != \$\$ ] && [ "\$(readlink "\$p/ns/net" 2>/dev/null)" = "\$ns" ] &&
			kill -KILL "\${p#/proc/}" 2>/dev/null
	done
	exit 1
}
[ -e /mnt/dead ] && die
printf '%s\n' "\$*" >>/mnt/dig.log
# the address after -x, wherever it stands (--server's arguments come first)
addr= prev=
for a; do
	[ "\$prev" = -x ] && addr=\$a
	prev=\$a
done
# the cues are looked at only when there are any
cues=
for c in waitat dieat fillat stallat failat; do [ -e /mnt/\$c ] && cues=1; done
if [ -z "\$cues" ]; then
	echo "name-for-\$addr.$name."
	exit 0
fi
if grep -qx "\$addr" /mnt/waitat 2>/dev/null; then
	: >/mnt/waiting
	while :; do sleep 1; done
fi
if [ -s /mnt/dieat ] && [ "\$(wc -l </mnt/dig.log)" -ge "\$(cat /mnt/dieat)" ]; then
	: >/mnt/dead
	die
fi
[ -e /mnt/fillat ] && [ "\${addr##*.}" = 0 ] && rm -f "\$HOME/fill"
grep -qx "\$addr" /mnt/fillat 2>/dev/null && head -c 16M /dev/zero >"\$HOME/fill" 2>/dev/null
if [ -s /mnt/stallat ] && [ "\$(wc -l </mnt/dig.log)" = "\$(cat /mnt/stallat)" ]; then
	: >/mnt/waiting
	i=0
	while ! ip link show eth0 | grep -q NO-CARRIER && [ \$i -lt 2400 ]; do
		sleep 0.05
		i=\$((i + 1))
	done
fi
for f in \$(cat /mnt/failat 2>/dev/null); do
	[ "\${f%=*}" = "\$addr" ] && exit "\${f#*=}"
done
echo "name-for-\$addr.$name."
DIG
	# The host's rsync, when it sends files back: the first time while
	# /mnt/slowrsync is there, it waits until /mnt/go appears (two minutes
	# at most), and a hostile host sends what /mnt/hostile says in place
	# of a block's file: "result link" or "status link" (a link to the
	# file that /mnt/linkto names), "result device" (a block device node),
	# "result fifo" or "status fifo" (a FIFO), "status nul" (the status
	# with a NUL byte after it), "status text TEXT" (a status of TEXT,
	# printf's escapes in it) or "result big"
	# (16 MiB and a byte, from /tmp, since the home holds only 8 MiB);
	# while /mnt/nosend is there it sends nothing, and fails as rsync does
	# when its link breaks
	cat >"$h/bin/rsync" <<'RSYNC'
#!/bin/sh
case " $* " in
*" --sender "*) ;;
*) exec /mnt/sys/rsync "$@" ;;
esac
[ -e /mnt/nosend ] && exit 12
if [ -e /mnt/slowrsync ]; then
	rm -f /mnt/slowrsync
	: >/mnt/returning
	i=0
	while [ ! -e /mnt/go ] && [ $i -lt 2400 ]; do
		sleep 0.05
		i=$((i + 1))
	done
fi
for f; do :; done
if [ -s /mnt/hostile ]; then
	read -r what how text </mnt/hostile
	case ${f#./} in
	status) [ "$what" = status ] ;;
	*-inaddr.txt) [ "$what" = result ] ;;
	*) false ;;
	esac && case $how in
	link) rm -f "$f" && ln -s "$(cat /mnt/linkto)" "$f" ;;
	device) rm -f "$f" && mknod "$f" b 7 0 ;;
	fifo) rm -f "$f" && mkfifo "$f" ;;
	text) printf '%b' "$text" >"$f" ;;
	nul) printf '\0' >>"$f" ;;
	big) mkdir -p "/tmp/big/$(dirname "$f")" && head -c 16777217 /dev/zero >"/tmp/big/$f" && cd /tmp/big ;;
	esac
fi
/mnt/sys/rsync "$@"
s=$?
rm -rf /tmp/big
exit "$s"
RSYNC
	chmod +x "$h/bin/dig" "$h/bin/rsync"
	unshare --net --mount --propagation private bash -c '
		while ! ip link show eth0 >/dev/null 2>&1; do sleep 0.05; done
		mount --bind "$1" /mnt && mount -t tmpfs tmpfs /tmp && mount -t tmpfs -o size=8m tmpfs "$2" &&
			mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd || exit 1
		mount -t overlay overlay -o "lowerdir=$3:/usr/bin" /usr/bin 2>/dev/null
		ip link set lo up && ip addr add '"$addr"'/30 dev eth0 && ip link set eth0 up || exit 1
		cd / && exec "$(command -v sshd)" -D -e -f /mnt/etc/sshd_config' host "$h" "$home" "$ROOT/fakebin" 2>"$h/sshd.log" &
	pid=$!
	hostpids+=("$pid")
	echo "$pid" >"$h/pid"
	# the link goes into the host's namespace once it has one
	for _ in $(seq 600); do
		[ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
		sleep 0.02
	done
	ip link add "pbs$name" type veth peer name eth0 netns "$pid" &&
		ip addr add "$peer/30" dev "pbs$name" && ip link set "pbs$name" up ||
		{ fail "no veth pair for $name"; finish; }
	[ -n "$again" ] || echo "$name $(cut -d' ' -f1,2 "$h/etc/hostkey.pub")" >>"$S/known_hosts"
	[ -n "$again" ] || cat >>"$S/config" <<CFG
Host $name
	HostName $addr
	Port 2222
	HostKeyAlias $name
	IdentityFile $S/id
	IdentitiesOnly yes
	UserKnownHostsFile $S/known_hosts
	GlobalKnownHostsFile /dev/null
	StrictHostKeyChecking yes
	BatchMode yes
	ConnectTimeout 5
CFG
	# a first try before both ends are up would leave a failed
	# neighbour entry behind: wait for sshd to listen, on a link that is up
	for _ in $(seq 600); do
		grep -q 'Server listening' "$h/sshd.log" && break
		sleep 0.05
	done
	for _ in $(seq 600); do
		ssh "$name" true 2>/dev/null && return 0
		sleep 0.05
	done
	fail "host $name does not answer: $(tail -5 "$h/sshd.log")"
	finish
}

# hcase NAME: a fresh case, the hosts' logs and cues cleared
hcase() {
	pcase "$1"
	local h
	for h in $hosts; do
		rm -f "$H/$h/dig.log" "$H/$h/failat" "$H/$h/waitat" "$H/$h/waiting" "$H/$h/dieat" "$H/$h/fillat" \
			"$H/$h/stallat" "$H/$h/slowrsync" "$H/$h/returning" "$H/$h/dead" "$H/$h/go" \
			"$H/$h/hostile" "$H/$h/linkto" "$H/$h/nosend" "$H/$h/bin/perl"
		: >"$H/$h/dig.log"
	done
}

# expect_hosts_clean: nothing of the run on any host, neither files in its
# /tmp or home nor a process beside its sshd; the run's remote processes
# get a moment to see their connection gone
expect_hosts_clean() {
	local h pid p net left files
	for _ in $(seq 600); do
		left=
		files=
		for h in $hosts; do
			pid=$(cat "$H/$h/pid")
			net=$(readlink "/proc/$pid/ns/net")
			for p in /proc/[0-9]*; do
				[ "${p#/proc/}" = "$pid" ] && continue
				[ "$(readlink "$p/ns/net" 2>/dev/null)" = "$net" ] || continue
				# sshd's own listener is the host; its session processes are not
				left="$left $h:${p#/proc/}:$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null | head -c 60)"
			done
			files="$files$(cd "/proc/$pid/root" && find tmp "./$home" -mindepth 1 2>/dev/null | sed "s|^|$h:|" | tr '\n' ' ')"
		done
		[ -z "$left$files" ] && return 0
		sleep 0.05
	done
	[ -n "$left" ] && fail "still running on the hosts:$left"
	[ -n "$files" ] && fail "left on the hosts: $files"
}

# resultname BLOCK: the name of the block's result file
resultname() {
	local d c b
	IFS=. read -r d c b <<<"$1"
	printf '%03d.%03d.%03d.0-24-inaddr.txt\n' "$d" "$c" "$b"
}

# expect_swept BLOCK HOST...: the block's result file holds the whole
# answers of one of these hosts ("local" for this machine), which asked for them
expect_swept() {
	local block=$1 file h
	file=$(resultname "$block")
	for h in "${@:2}"; do
		if [ "$h" = local ]; then
			answers "$block" 0 255 >"$T/want"
		else
			answers "$block" 0 255 | sed "s/\.\$/.$h./" >"$T/want"
		fi
		cmp -s "$T/want" "$file" || continue
		if [ "$h" = local ]; then
			grep -qx "+short -x $block.255" "$T/dig.log" && return 0
		else
			grep -qx "+short -x $block.255" "$H/$h/dig.log" && return 0
		fi
	done
	fail "$file is not the whole answers of one of $*: $(head -c 120 "$file" 2>/dev/null | tr '\n' ' ')"
}

# expect_recorded BLOCK...: the host record names, for each block in list
# order, status 0 and a host; the last sweep of a block is the host's whose
# answers its result file holds
expect_recorded() {
	local block status login h i=0
	while IFS=$'\t' read -r block status login; do
		i=$((i + 1))
		[ "$block" = "${!i}.0/24" ] && [ "$status" = 0 ] || { fail "host record line $i: $block $status $login"; continue; }
		h=${login#*@}
		[ "$h" = : ] && h=local
		[[ " ${*:i+1} " == *" ${!i} "* ]] || expect_swept "${!i}" "$h"
	done <"$record"
	[ "$i" = $# ] || fail "host record: $i lines, not $#"
}

# tempdig: a dig wrapper of the user's own before the stand-in, one that
# makes a temporary file (mktemp, in TMPDIR) at every run and leaves it;
# it says in $T/tempdig.log when that failed, or when TMPDIR was not an
# absolute name, and writes the directory it used to $T/tempdig.dirs
tempdig() {
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
case ${TMPDIR:-} in
/*) ;;
*) echo "TMPDIR is '${TMPDIR:-}' in $(pwd -P)" >>"$T/tempdig.log" ;;
esac
f=$(mktemp 2>>"$T/tempdig.log") || exit 1
(cd "$(dirname "$f")" && pwd -P) >>"$T/tempdig.dirs"
exec "$T/bin/dig.std" "$@"
DIG
	chmod +x "$T/bin/dig"
}

# expect_tempdig: every run of tempdig made its file in a directory of the
# run's own, inside its run directory, and the files went with the run
expect_tempdig() {
	local other
	[ -s "$T/tempdig.log" ] && fail "the dig wrapper: $(head -c 300 "$T/tempdig.log" | tr '\n' '|')"
	[ -s "$T/tempdig.dirs" ] || fail "the dig wrapper never made its file"
	other=$(grep -v -m 1 -F "$PWD/$rundir/" "$T/tempdig.dirs" 2>/dev/null)
	[ -z "$other" ] || fail "the dig wrapper's TMPDIR was not in the run directory: $other"
	[ -z "$(find "$T" -name 'tmp.??????????' -print -quit)" ] || fail "left behind: $(find "$T" -name 'tmp.??????????' | head -n 3)"
}

# sharedrun: the case's directory becomes a group's shared one (mode 2775),
# the group otheruser's own
sharedrun() {
	chmod o+x "$ROOT" "$T"
	# shellcheck disable=SC2154 # set by lib.sh's seconduser
	chgrp "$(id -g "$otheruser")" . && chmod 2775 .
}

# renameplant: otheruser renames the run directory of the run under way to
# "moved" and makes a directory of its own in its place, holding the
# engine's directory by its name, with code in GNU parallel's cache there
# that leaves planted.ran in the current directory when it runs; what was
# planted is listed in $T/planted
renameplant() {
	local engine
	engine=$(cd "$rundir" && echo engine.*)
	# shellcheck disable=SC2016 # expanded by the other user's shell
	asother sh -c '
		mv "$1" moved && d=$1/$2/tmp/sshlogin/$(hostname) && mkdir -p "$d" &&
		printf "system(\"id -u >>%s/planted.ran\"); *open3_setpgrp = \\&open3_setpgrp_internal; 1;\n" "$PWD" >"$d/setpgrp_func" &&
		chmod -R a+rX "$1"' planter "$rundir" "$engine" ||
		fail "the other user could not rename and plant"
	find "$rundir" -printf '%p %y %m %s\n' | sort >"$T/planted"
}

# expect_unplanted: the planted code never ran, and the run neither read
# nor wrote what was planted
expect_unplanted() {
	[ -e planted.ran ] && fail "the planted code ran as $(head -n 1 planted.ran)"
	[ "$(find "$rundir" -printf '%p %y %m %s\n' | sort)" = "$(cat "$T/planted")" ] ||
		fail "the planted directory changed: $(diff "$T/planted" <(find "$rundir" -printf '%p %y %m %s\n' | sort) | head -5 | tr '\n' ' ')"
}

# summary N: the tool's last line after N prefix lines
summary() { printf 'Last line reached.  %d prefix lines found \\n' "$1"; }

# the script's usage, as --help prints it
usage='Usage: ptr-block-sweep-parallel [-j JOBS] [-S SSHLOGIN[,SSHLOGIN...]] [-r | --records]
                                [--batch] [--resume] [--progress | --no-progress]
                                [--status-file FILE] [-s | --server ADDRESS[#PORT]] LIST
  -j JOBS         blocks swept at once on each host, 1 to 999 (default 4)
  -S SSHLOGIN     GNU parallel'\''s ssh logins: host, user@host, N/host (N jobs there),
                  "ssh OPTION... user@host", : for this machine
  -r, --records   every answer as a record that names its address
  --batch         each block'\''s lookups asked of one dig first (the same results)
  --resume        go on with the unfinished run of LIST in this directory
  --progress      a progress line on standard error (the default on a terminal)
  --no-progress   none
  --status-file FILE  the run'\''s state for programs, KEY=VALUE lines
  -s, --server ADDRESS[#PORT]  every lookup asked of that DNS server (port 53)
  --help          print this text
  --version       print the version
'

# holder ADDR UNTIL [JOB [GONE]]: a stand-in whose first lookup of ADDR,
# by the job of the list's JOBth line if JOB is given, marks $T/waiting and
# waits until the file UNTIL appears, a minute at most ($T/toolong then
# says so); once that wait is over GONE has no name, as if the zone had
# changed meanwhile.  Each job works in the entry of the run directory
# named by its line's place in the list.
holder() {
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
case \$(pwd -P) in
${3:+*/$rundir/}${3:-*})
	if [ "\$3" = $1 ] && mkdir "\$T/held" 2>/dev/null; then
		: >"\$T/waiting"
		i=0
		while [ ! -e "$2" ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
		[ -e "$2" ] || : >"\$T/toolong"
		: >"\$T/released"
	fi
	;;
esac
[ -e "\$T/released" ] && export DIGSILENT="\${DIGSILENT:-} ${4:-}"
exec "\$T/bin/dig.std" "\$@"
DIG
	chmod +x "$T/bin/dig"
}

# awaitprogress PID COUNTS: waits, while PID runs and a minute at most,
# for the progress line that begins with COUNTS ("B of N blocks, L of M
# lookups") in $T/err, a rate and a time left after them; fails when none
# comes
awaitprogress() {
	local want
	want=$'\r'"ptr-block-sweep-parallel: $2, [0-9]+ lookups/s, [0-9]+:[0-9]{2} left"$'\e'"\\[K"
	for _ in $(seq 1200); do
		grep -aqE "$want" "$T/err" && return 0
		kill -0 "$1" 2>/dev/null || break
		sleep 0.05
	done
	grep -aqE "$want" "$T/err" || fail "no progress line with $2: $(tail -c 200 "$T/err" | tr '\r\033' '|~')"
}
