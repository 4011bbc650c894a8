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
H=$ROOT/hosts
S=$ROOT/ssh
mkdir -p "$H" "$S" "$ROOT/sshbin"
ssh-keygen -q -t ed25519 -N '' -C test -f "$S/id"
# the client side: this test's key, known hosts and configuration only
cat >"$ROOT/sshbin/ssh" <<WRAP
#!/bin/sh
exec /usr/bin/ssh -F '$S/config' "\$@"
WRAP
chmod +x "$ROOT/sshbin/ssh"
PATH=$ROOT/sshbin:$PATH
hostpids=()
trap 'for p in "${hostpids[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$ROOT"' EXIT

# hostup NAME ADDR PEER: starts test host NAME, at ADDR, with this end of
# its veth pair at PEER
hostup() {
	local name=$1 addr=$2 peer=$3 h=$H/$1 pid
	mkdir -p "$h/bin" "$h/etc"
	ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$h/etc/hostkey"
	cp "$S/id.pub" "$h/etc/authorized_keys"
	cp "$PBS" "$h/bin/ptr-block-sweep"
	# the machine's commands, but never an installed ptr-block-sweep: a
	# host without its own copy must have none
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
CFG
	# the host's dig: its own answers, its own log, cues in files
	# (failat: "ADDR=STATUS ...", waitat: addresses to wait at, one a line)
	cat >"$h/bin/dig" <<DIG
#!/bin/sh
printf '%s\n' "\$*" >>/mnt/dig.log
addr=\$3
if grep -qx "\$addr" /mnt/waitat 2>/dev/null; then
	: >/mnt/waiting
	while :; do sleep 1; done
fi
for f in \$(cat /mnt/failat 2>/dev/null); do
	[ "\${f%=*}" = "\$addr" ] && exit "\${f#*=}"
done
echo "name-for-\$addr.$name."
DIG
	chmod +x "$h/bin/dig"
	unshare --net --mount --propagation private bash -c '
		while ! ip link show eth0 >/dev/null 2>&1; do sleep 0.05; done
		mount --bind "$1" /mnt && mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs "$2" &&
			mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd || exit 1
		ip link set lo up && ip addr add '"$addr"'/30 dev eth0 && ip link set eth0 up || exit 1
		cd / && exec "$(command -v sshd)" -D -e -f /mnt/etc/sshd_config' host "$h" "$home" 2>"$h/sshd.log" &
	pid=$!
	hostpids+=("$pid")
	echo "$pid" >"$h/pid"
	# the link goes into the host's namespace once it has one
	for _ in $(seq 100); do
		[ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
		sleep 0.02
	done
	ip link add "pbs$name" type veth peer name eth0 netns "$pid" &&
		ip addr add "$peer/30" dev "pbs$name" && ip link set "pbs$name" up ||
		{ fail "no veth pair for $name"; finish; }
	echo "$name $(cut -d' ' -f1,2 "$h/etc/hostkey.pub")" >>"$S/known_hosts"
	cat >>"$S/config" <<CFG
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
	for _ in $(seq 100); do
		grep -q 'Server listening' "$h/sshd.log" && break
		sleep 0.05
	done
	for _ in $(seq 100); do
		ssh "$name" true 2>/dev/null && return 0
		sleep 0.05
	done
	fail "host $name does not answer: $(tail -5 "$h/sshd.log")"
	finish
}

hostup a 192.0.2.2 192.0.2.1
hostup b 192.0.2.6 192.0.2.5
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
	for h in a b; do
		rm -f "$H/$h/dig.log" "$H/$h/failat" "$H/$h/waitat" "$H/$h/waiting"
		: >"$H/$h/dig.log"
	done
}

# expect_hosts_clean: nothing of the run on any host, neither files in its
# /tmp or home nor a process beside its sshd; the run's remote processes
# get a moment to see their connection gone
expect_hosts_clean() {
	local h pid p net left files
	for _ in $(seq 40); do
		left=
		files=
		for h in a b; do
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

blocks="10.1.2 10.1.3 10.1.4 10.1.5 10.1.6 10.1.7"

hcase "two hosts over ssh: the files come back whole, nothing stays behind"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 "" 10.1.5.0/24 10.1.6.0/24 10.1.7.0/24 10.1.2.0/24
runpar -j 2 -S "$me@a,1/b" list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)Last line reached.  1 prefix lines found \n$(ready 10.1.5 1)$(ready 10.1.6 1)$(ready 10.1.7 1)$(ready 10.1.2 1)"
expect_quiet
expect_files list $(for b in $blocks; do resultname "$b"; done)
for b in $blocks; do expect_swept "$b" a b; done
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
[ -s "$H/a/dig.log" ] && [ -s "$T/dig.log" ] || fail "not both this machine and host a swept"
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
expect_hosts_clean
expect_nothing_left

hcase "a host that cannot be reached: its blocks fail, status 3"
list 10.1.2.0/24 10.1.3.0/24
runpar -j 1 -S gone list
expect_status 3
grep -q '^ptr-block-sweep-parallel: 10.1.2.0/24 on gone: exit status 255$' "$T/err" || fail "standard error: $(grep "^ptr-block-sweep-parallel" "$T/err")"
expect_files list
expect_nothing_left

hcase "a host without the tool: its blocks fail, status 3, nothing stays behind"
list 10.1.2.0/24 10.1.3.0/24
mv "$H/a/bin/ptr-block-sweep" "$H/a/tool"
runpar -j 2 -S a list
mv "$H/a/tool" "$H/a/bin/ptr-block-sweep"
expect_status 3
grep -q '^ptr-block-sweep-parallel: 10.1.2.0/24 on a: exit status 127$' "$T/err" || fail "standard error: $(grep "^ptr-block-sweep-parallel" "$T/err")"
grep -q '^ptr-block-sweep-parallel: 10.1.3.0/24 on a: exit status 127$' "$T/err" || fail "standard error: $(grep "^ptr-block-sweep-parallel" "$T/err")"
expect_files list
expect_hosts_clean
expect_nothing_left

hcase "Ctrl-C ends the jobs on both hosts at once and the run by SIGINT"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
# each host waits in the first block it gets
printf '10.1.2.5\n10.1.3.5\n' | tee "$H/b/waitat" >"$H/a/waitat"
WAITFOR="$H/a/waiting $H/b/waiting" signalled INT group -j 1 -S a,b list
[ "$how" = "signal 2" ] || fail "the script ended by $how, not by SIGINT"
expect_hosts_clean
expect_nothing_left

hcase "SIGTERM to the script alone ends the remote jobs as well"
list 10.1.2.0/24 10.1.3.0/24
printf '10.1.2.5\n10.1.3.5\n' | tee "$H/b/waitat" >"$H/a/waitat"
WAITFOR="$H/a/waiting $H/b/waiting" signalled TERM script -j 1 -S a,b list
[ "$how" = "signal 15" ] || fail "the script ended by $how, not by SIGTERM"
expect_hosts_clean
expect_nothing_left

finish
