# ptr-block-sweep-parallel across hosts, for real: two sshd test hosts, each
# in a network namespace of its own on a veth pair to this test's private
# namespace, each with a private /tmp and home of its own, so that result
# files must really travel back.  Keys and known hosts are the test's own.
#
# As root the hosts run sshd as packaged; as a normal user the whole test
# runs in a user namespace that maps only that user, and sshd runs as that
# user, who is the only one it can log in.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# shellcheck disable=SC2015 # A && B || fail: it fails when either does
# shellcheck disable=SC2016 # the hosts' bash -c scripts expand their own
. "$(dirname "$0")/../scripts/netns.sh"
netns -u -- "$@"
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/parallel-lib.sh"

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
trap 'for p in "${hostpids[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$ROOT"' EXIT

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
	# the address at which its home fills up; dieat: the number of lookups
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
addr=\$3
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
	# "status nul" (the status with a NUL byte after it) or "result big"
	# (16 MiB and a byte, from /tmp, since the home holds only 8 MiB)
	cat >"$h/bin/rsync" <<'RSYNC'
#!/bin/sh
case " $* " in
*" --sender "*) ;;
*) exec /mnt/sys/rsync "$@" ;;
esac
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
	read -r what how </mnt/hostile
	case ${f#./} in
	status) [ "$what" = status ] ;;
	*-inaddr.txt) [ "$what" = result ] ;;
	*) false ;;
	esac && case $how in
	link) rm -f "$f" && ln -s "$(cat /mnt/linkto)" "$f" ;;
	device) rm -f "$f" && mknod "$f" b 7 0 ;;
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

hostup a 192.0.2.2 192.0.2.1
hostup b 192.0.2.6 192.0.2.5
hosts="a b"
# a host that no packet can reach: no interface leads to it
cat >>"$S/config" <<CFG
Host gone
	HostName 192.0.2.10
	Port 2222
	IdentityFile $S/id
	BatchMode yes
	ConnectTimeout 2
CFG

# hcase NAME: a fresh case, the hosts' logs and cues cleared
hcase() {
	pcase "$1"
	local h
	for h in $hosts; do
		rm -f "$H/$h/dig.log" "$H/$h/failat" "$H/$h/waitat" "$H/$h/waiting" "$H/$h/dieat" "$H/$h/fillat" \
			"$H/$h/stallat" "$H/$h/slowrsync" "$H/$h/returning" "$H/$h/dead" "$H/$h/go" \
			"$H/$h/hostile" "$H/$h/linkto" "$H/$h/bin/perl"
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

blocks="10.1.2 10.1.3 10.1.4 10.1.5 10.1.6 10.1.7"

hcase "two hosts over ssh: the files come back whole, nothing stays behind"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 "" 10.1.5.0/24 10.1.6.0/24 10.1.7.0/24 10.1.2.0/24
runpar -j 2 -S "$me@a,1/b" list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)Last line reached.  1 prefix lines found \n$(ready 10.1.5 1)$(ready 10.1.6 1)$(ready 10.1.7 1)$(ready 10.1.2 1)"
expect_summary "7 blocks, 7 swept, 0 stopped, 0 failed, 0 left, 1792 names found"
expect_files list $(for b in $blocks; do resultname "$b"; done) "$record"
for b in $blocks; do expect_swept "$b" a b; done
# shellcheck disable=SC2086 # one block a word
expect_recorded $blocks 10.1.2
[ -s "$H/a/dig.log" ] && [ -s "$H/b/dig.log" ] || fail "not both hosts swept: a $(wc -l <"$H/a/dig.log"), b $(wc -l <"$H/b/dig.log") lookups"
[ $(($(wc -l <"$H/a/dig.log") + $(wc -l <"$H/b/dig.log"))) = $((256 * 7)) ] || fail "the hosts did not do 7 sweeps"
expect_lookups
expect_hosts_clean
expect_nothing_left

hcase "a remote host and this machine together"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 10.1.5.0/24
runpar -j 1 -S "a,:" list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)$(ready 10.1.5 1)"
for b in 10.1.2 10.1.3 10.1.4 10.1.5; do expect_swept "$b" a local; done
expect_recorded 10.1.2 10.1.3 10.1.4 10.1.5
[ -s "$H/a/dig.log" ] && [ -s "$T/dig.log" ] || fail "not both this machine and host a swept"
expect_hosts_clean
expect_nothing_left

hcase "the full ssh login form, with options of its own"
list 10.1.2.0/24
runpar -S "1/ssh -o ConnectTimeout=5 a" list
expect_status 0
expect_swept 10.1.2 a
expect_record "10.1.2.0/24 0 ssh -o ConnectTimeout=5 a"
expect_hosts_clean

hcase "-r on a remote host without the package: the job brings the wrapper"
list 10.1.2.0/24 10.1.3.0/24
runpar -r -j 1 -S a,b list
expect_status 0
for b in 10.1.2 10.1.3; do
	h=$(cut -f 3 "$record" | sed -n "$((${b##*.} - 1))p")
	answers "$b" 0 255 | sed "s/\.\$/.$h./" >"$T/want"
	cmp -s "$T/want" "$(resultname "$b")" || fail "$(resultname "$b") is not the answers of $h"
	grep -qx "+short -x $b.255 +noshort +noall +answer +comments +nottlid +nocl" "$H/$h/dig.log" ||
		fail "$h did not look up $b.255 through the wrapper: $(tail -n 1 "$H/$h/dig.log")"
done
[ "$(cat "$H/a/dig.log" "$H/b/dig.log" | grep -c '^+short -x [0-9.]* +noshort +noall +answer +comments +nottlid +nocl$')" = 512 ] ||
	fail "lookups on the hosts: $(head -n 2 "$H/a/dig.log" | tr '\n' '|')"
expect_hosts_clean
expect_nothing_left

hcase "a lookup failing on a host stops that block: status 2"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
echo 10.1.3.17=9 >"$H/a/failat"
echo 10.1.3.17=9 >"$H/b/failat"
runpar -j 1 -S a,b list
expect_status 2
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)Lookups for 10.1.3.0/24 stopped at 10.1.3.17: exit status 9.\n$(ready 10.1.4 1)"
expect_swept 10.1.2 a b
expect_swept 10.1.4 a b
[ "$(wc -l <010.001.003.0-24-inaddr.txt)" = 17 ] || fail "010.001.003.0-24-inaddr.txt holds $(wc -l <010.001.003.0-24-inaddr.txt) answers, not 17"
grep -qx $'10.1.3.0/24\t2\t[ab]' "$record" || fail "host record: $(tr '\t\n' ' |' <"$record")"
expect_hosts_clean
expect_nothing_left

# A host that sends back what no job writes, in place of every block's
# file: that block failed there, said once; nothing of it is put in place
# or recorded, no link or device node is made here, and the file that a
# link points to is never read.  Each row: what the host sends (see its
# rsync), and why the block failed.
printf 'a line of a file of root'"'"'s alone\n' >"$ROOT/secret"
chmod 600 "$ROOT/secret"
while IFS='|' read -r hostile why; do
	hcase "a host that sends a $hostile back: its blocks failed there"
	if [ "$hostile" = "result device" ] && [ "$(id -u)" != 0 ]; then
		echo "skipped [$casename]: only root makes device nodes"
		continue
	fi
	list 10.1.2.0/24 10.1.3.0/24
	echo "$hostile" >"$H/a/hostile"
	echo "$ROOT/secret" >"$H/a/linkto"
	runpar -j 1 -S a list
	expect_status 3
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_err "ptr-block-sweep-parallel: 10.1.2.0/24 on a: $why" \
		"ptr-block-sweep-parallel: 10.1.3.0/24 on a: $why" \
		"ptr-block-sweep-parallel: 2 blocks, 0 swept, 0 stopped, 2 failed, 0 left, 0 names found, T s" \
		"ptr-block-sweep-parallel: to go on: ptr-block-sweep-parallel --resume list"
	expect_files list "$record" "$rundir"
	[ -s "$record" ] && fail "host record: $(head -c 200 "$record")"
	left=$(find . \( -type l -o -type b -o -type c \) -printf '%p ')
	[ -z "$left" ] || fail "links or devices made here: $left"
	left=$(find . -type f -size +1M -printf '%p ')
	[ -z "$left" ] || fail "kept here: $left"
	expect_hosts_clean
	expect_nothing_left
done <<'EOF2'
result link|its result did not come back as a job writes it: not stored
status link|its result did not come back as a job writes it: not stored
result device|its result did not come back as a job writes it: not stored
status nul|its result did not come back as a job writes it: not stored
result big|its result is over 16 MiB, more than the answers of 256 lookups can be: not stored
EOF2

# A host whose jobs print raw control bytes beside the tool's lines: an
# OSC 52 (a write to the terminal's clipboard) on standard output, a window
# title, a carriage return, a tab and bytes from 0x7f up on standard
# error.  They reach the operator escaped as the diff escapes bytes (a
# backslash as \\), the carriage return that ends a line as it is, and the
# tool's own lines unchanged.
hcase "a host whose jobs print control bytes: they arrive escaped"
list 10.1.2.0/24
mv "$H/a/bin/ptr-block-sweep" "$H/a/tool"
cat >"$H/a/bin/ptr-block-sweep" <<'TOOL'
#!/bin/sh
printf '\033]52;c;cHduZWQ=\007\n'
printf 'a\033]0;pwned\007\rb\tc\\d\177\377\r\n' >&2
exec /mnt/tool "$@"
TOOL
chmod +x "$H/a/bin/ptr-block-sweep"
runpar -S a list
mv "$H/a/tool" "$H/a/bin/ptr-block-sweep"
expect_status 0
expect_out '\\027]52;c;cHduZWQ=\\007\n'"$(ready 10.1.2 1)"
expect_err $'a\\027]0;pwned\\007\\013b\\009c\\\\d\\127\\255\r' \
	"ptr-block-sweep-parallel: 1 blocks, 1 swept, 0 stopped, 0 failed, 0 left, 256 names found, T s"
expect_swept 10.1.2 a
expect_hosts_clean
expect_nothing_left

# hostileperl HOST: the host's perl, which GNU parallel's commands there
# run, fails, and says why with a raw escape sequence (a window title) in
# its line
# shellcheck disable=SC2317 # run by the rows of the table below, through eval
hostileperl() {
	cat >"$H/$1/bin/perl" <<'PERL'
#!/bin/sh
printf '\033]0;pwned\007no perl here\n'
exit 1
PERL
	chmod +x "$H/$1/bin/perl"
}

# Hosts that fail the check before any block starts are named once, with
# the reason as ssh or the check gave it (escaped as the diff escapes
# bytes), in a line of its own, and left out; with none left the run ends,
# status 3, before any lookup.  Each row: the name, the logins, the hosts'
# setup, and the host's whole line.
while IFS=';' read -r name logins setup why; do
	hcase "a host left out before any block: $name"
	list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
	eval "$setup"
	runpar -j 2 -S "$logins" list
	mv "$H/a/tool" "$H/a/bin/ptr-block-sweep" 2>/dev/null
	grep -qxF "ptr-block-sweep-parallel: $why" "$T/err" || fail "standard error: $(head -c 300 "$T/err" | od -c | head -8)"
	[ "$(grep -c "^ptr-block-sweep-parallel: ${why%% *} " "$T/err")" = 1 ] || fail "the host is named more than once: $(head -c 300 "$T/err")"
	if [ "$logins" = "${logins%,*}" ]; then
		expect_status 3
		grep -qx 'ptr-block-sweep-parallel: no host left to sweep on' "$T/err" || fail "standard error: $(tail -n 1 "$T/err")"
		expect_files list
		for h in $hosts; do [ -s "$H/$h/dig.log" ] && fail "host $h was asked $(wc -l <"$H/$h/dig.log") lookups"; done
	else
		expect_status 0
		expect_recorded 10.1.2 10.1.3 10.1.4
		grep -q 'the installed ptr-block-sweep ran' "$T/err" && fail "the host ran an installed tool"
		[ "$(grep -c . "$T/err")" = 2 ] || fail "standard error: $(head -c 400 "$T/err")"
	fi
	expect_lookups
	expect_hosts_clean
	expect_nothing_left
done <<'EOF2'
one that cannot be reached;gone;:;gone left out: ssh: connect to host 192.0.2.10 port 2222: Network is unreachable
one without the tool;a;mv "$H/a/bin/ptr-block-sweep" "$H/a/tool";a left out: ptr-block-sweep is not on its PATH
one that cannot be reached, and a good one;gone,b;:;gone left out: ssh: connect to host 192.0.2.10 port 2222: Network is unreachable
one without the tool, and a good one;a,b;mv "$H/a/bin/ptr-block-sweep" "$H/a/tool";a left out: ptr-block-sweep is not on its PATH
one that says why with an escape sequence;a;hostileperl a;a left out: \027]0;pwned\007no perl here
one that says why with an escape sequence, and a good one;a,b;hostileperl a;a left out: \027]0;pwned\007no perl here
EOF2

hcase "a remote home that fills up fails the block there, status 3"
list 10.1.2.0/24 10.1.3.0/24
echo 10.1.3.100 >"$H/a/fillat"
runpar -j 1 -S a list
pid=$(cat "$H/a/pid")
rm -f "/proc/$pid/root$home/fill"
expect_status 3
grep -q '^ptr-block-sweep-parallel: 10.1.3.0/24 on a: not stored: ' "$T/err" || fail "standard error: $(head -c 400 "$T/err")"
expect_swept 10.1.2 a
expect_files list 010.001.002.0-24-inaddr.txt "$record" "$rundir"
# once there is room again, --resume sweeps what was left
: >"$H/a/fillat"
runpar -j 1 -S a --resume list
expect_status 0
expect_swept 10.1.3 a
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
expect_hosts_clean

hcase "Ctrl-C while a finished block comes back: it is fetched all the same"
list 10.1.2.0/24 10.1.3.0/24
: >"$H/a/slowrsync"
WAITFOR="$H/a/returning" RELEASE=$H/a/go signalled INT group -j 1 -S a list
[ "$how" = "signal 2" ] || fail "the script ended by $how, not by SIGINT"
expect_swept 10.1.2 a
grep -qx $'10.1.2.0/24\t0\ta' "$record" || fail "host record: $(tr '\t\n' ' |' <"$record")"
expect_hosts_clean
expect_nothing_left
runpar -j 1 -S a --resume list
expect_status 0
expect_swept 10.1.3 a
[ "$(grep -c . "$H/a/dig.log")" = 512 ] || fail "$(grep -c . "$H/a/dig.log") lookups on a, not 512"
expect_hosts_clean

# A member of the current directory's group (mode 2775) renames the run
# directory away while a block comes back from host a, and puts a directory
# of their own in its place with code in GNU parallel's cache under the
# engine's name: the engines that start after (the last fetch from the
# host) never run it, and the run's results are its own.  As root the
# other user is made here; otherwise the case says it is skipped.
seconduser pbs-parallel-ssh-other
hcase "a run directory that a group member renames away during a remote run, planting code in its place"
if [ -z "$secondusers" ]; then
	[ "${CI:-}" = true ] && fail "needed in CI: root, to make a second user"
	echo "skipped [$casename]: a second user can be made only by root"
else
	list 10.1.2.0/24 10.1.3.0/24
	sharedrun
	: >"$H/a/slowrsync"
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" -j 1 -S a list >"$T/out" 2>"$T/err" &
	pid=$!
	awaitfile 120 "$H/a/returning" "$T/err" && renameplant
	: >"$H/a/go"
	wait "$pid"
	rc=$?
	expect_unplanted
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	expect_summary "2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found"
	expect_swept 10.1.2 a
	expect_swept 10.1.3 a
	rm -rf "$rundir" moved
	expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
	expect_hosts_clean
	expect_nothing_left
fi
dropseconduser

hcase "Ctrl-C ends the jobs on both hosts at once and the run by SIGINT"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
# each host waits in the first block it gets
printf '10.1.2.5\n10.1.3.5\n' | tee "$H/b/waitat" >"$H/a/waitat"
WAITFOR="$H/a/waiting $H/b/waiting" signalled INT group -j 1 -S a,b list
[ "$how" = "signal 2" ] || fail "the script ended by $how, not by SIGINT"
expect_hosts_clean
expect_nothing_left
expect_files list "$record" "$rundir"

hcase "SIGTERM to the script alone ends the remote jobs as well"
list 10.1.2.0/24 10.1.3.0/24
printf '10.1.2.5\n10.1.3.5\n' | tee "$H/b/waitat" >"$H/a/waitat"
WAITFOR="$H/a/waiting $H/b/waiting" signalled TERM script -j 1 -S a,b list
[ "$how" = "signal 15" ] || fail "the script ended by $how, not by SIGTERM"
expect_hosts_clean
expect_nothing_left

# The hosts that die or vanish mid-run: c, which no other case uses.
hostup c 192.0.2.14 192.0.2.13
hosts="a b c"
list6=$(for i in $(seq 2 7); do echo "10.1.$i.0/24"; done)
blocks6=$(seq -f '10.1.%g' 2 7)

hcase "a host that dies mid-run gets no more blocks; the others sweep them"
echo "$list6" >list
# c dies within its first block, which both hosts get at once, however
# fast either sweeps
echo 100 >"$H/c/dieat"
runpar -j 1 -S a,c list
expect_status 0
# what c kept of its blocks stays there, and is said so
grep -qx 'ptr-block-sweep-parallel: c cannot be reached: ptr-block-sweep-parallel\.[0-9a-f]* is left there' "$T/err" &&
	grep -qx 'ptr-block-sweep-parallel: 6 blocks, 6 swept, 0 stopped, 0 failed, 0 left, 1536 names found, [0-9.]* s' "$T/err" &&
	[ "$(wc -l <"$T/err")" = 2 ] || fail "standard error: $(head -c 500 "$T/err")"
for b in $blocks6; do expect_swept "$b" a c; done
# shellcheck disable=SC2086 # one block per word
expect_recorded $blocks6
[ "$(wc -l <"$H/c/dig.log")" = 100 ] || fail "host c did $(wc -l <"$H/c/dig.log") lookups, not 100"
for _ in $(seq 300); do kill -0 "$(cat "$H/c/pid")" 2>/dev/null || break; sleep 0.1; done
hostup c 192.0.2.14 192.0.2.13

hcase "a host that vanishes is given up within a bounded time; the others sweep its blocks"
echo "$list6" >list
# within c's first block, as above
echo 100 >"$H/c/stallat"
(
	for _ in $(seq 300); do [ -e "$H/c/waiting" ] && break; sleep 0.1; done
	ip link set pbsc down
) &
watcher=$!
start=$SECONDS
runpar -j 1 -S a,c list
wait "$watcher"
expect_status 0
# without the script's keepalive, ssh would wait out TCP's retries, a
# quarter of an hour; five minutes is room for a loaded machine
[ $((SECONDS - start)) -lt 300 ] || fail "$((SECONDS - start)) s with a vanished host"
for b in $blocks6; do expect_swept "$b" a c; done
grep -q '^ptr-block-sweep-parallel: c cannot be reached' "$T/err" || fail "standard error: $(head -c 400 "$T/err")"
ip link set pbsc up
# c keeps the run's directory, as the run said, and nothing else
pid=$(cat "$H/c/pid")
left=$(cd "/proc/$pid/root$home" && ls -A)
[[ $left == ptr-block-sweep-parallel.+([0-9a-f]) ]] || fail "left on c: $left"
rm -rf "/proc/$pid/root$home"/ptr-block-sweep-parallel.*
expect_hosts_clean

finish
