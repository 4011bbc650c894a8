# shellcheck shell=bash
# Sourced by scripts/fresh-machine-check and scripts/systemd-check: a fresh
# Debian 12 root made by mmdebstrap from this machine's apt sources, and
# the ways into it with pivot_root, in a mount namespace of its own (a plain
# chroot would refuse the user namespaces that the tests and systemd's
# sandboxing make).

# mkroot TARGET PACKAGES LOG [MMDEBSTRAP-OPTION...]: a minimal Debian 12
# root (a directory or a tarball) with the packages PACKAGES (comma
# separated), made with this machine's apt sources and Acquire settings
# (proxies, validity of the lists), so that it reaches the registry that
# apt-get here does.  mmdebstrap's output goes to LOG.
mkroot() {
	local target=$1 include=$2 log=$3 f
	local -a mirrors=() aptopts=()
	shift 3
	for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
		[ -s "$f" ] && grep -q '^[^#]' "$f" && mirrors+=("$f")
	done
	for f in /etc/apt/apt.conf.d/*; do
		grep -q '^[[:space:]]*Acquire::' "$f" 2>/dev/null && aptopts+=("--aptopt=$f")
	done
	mmdebstrap --variant=minbase --include="$include" "${aptopts[@]}" "$@" \
		bookworm "$target" "${mirrors[@]}" >"$log" 2>&1
}

# The functions below run inside the new mount namespace (unshare --mount
# --propagation private), in the shell that then execs what runs in ROOT.

# pivot ROOT: makes ROOT, a mount point with its mounts in place, the root
# directory
pivot() {
	cd "$1" &&
		mkdir -p .oldroot &&
		pivot_root . .oldroot &&
		cd / &&
		umount -l /.oldroot &&
		rmdir /.oldroot
}

# enterroot ROOT: ROOT as the root directory, with this machine's /sys and
# /dev, a /proc and an empty /run, for running commands there
enterroot() {
	local r=$1
	mount --bind "$r" "$r" &&
		mount -t proc proc "$r/proc" &&
		mount --rbind /sys "$r/sys" &&
		mount --rbind /dev "$r/dev" &&
		mount -t tmpfs tmpfs "$r/run" &&
		pivot "$r"
}

# bootroot ROOT: ROOT as the root directory for booting systemd in it, in
# new PID, network and cgroup namespaces: a /proc of the new PID namespace,
# /sys read-only (so that no udev there touches this machine's devices), a
# cgroup2 hierarchy of the namespace's own, and a /dev of its own that
# holds a few of this machine's device nodes.
bootroot() {
	local r=$1 d
	mount --bind "$r" "$r" &&
		mount -t proc proc "$r/proc" &&
		mount -t sysfs -o ro sysfs "$r/sys" &&
		mount -t cgroup2 cgroup2 "$r/sys/fs/cgroup" &&
		mount -t tmpfs -o mode=755,nosuid tmpfs "$r/dev" &&
		mount -t tmpfs -o mode=755 tmpfs "$r/run" || return 1
	for d in null zero full random urandom tty; do
		: >"$r/dev/$d" && mount --bind "/dev/$d" "$r/dev/$d" || return 1
	done
	# systemd leaves the propagation of a container's mounts to its maker;
	# the services' own namespaces (credentials, say) need them shared
	mkdir -p "$r/dev/pts" "$r/dev/shm" &&
		mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts" &&
		ln -s pts/ptmx "$r/dev/ptmx" &&
		pivot "$r" &&
		mount --make-rshared /
}
