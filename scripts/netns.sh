# shellcheck shell=bash
# Sourced by every script that must keep its queries on this machine (the
# demo, the tests, the package test, the bench): the one way into a private
# network namespace with nothing but a loopback.
#
# netns [-u] [--] [ARG...]: re-executes the calling script, bash "$0"
# ARG..., in a new network namespace whose loopback is up.  As root that is
# unshare -n; otherwise a user namespace comes with it, in which the caller
# is root (unshare -rn), or with -u keeps its own id, its capabilities and
# a mount namespace of its own (an sshd has to run as the user it lets in).
#
# PBS_INNS is the one marker, exported to everything the script starts:
#   1        inside a private network namespace;
#   empty    none could be made here, and none will be tried again;
#   unset    not tried yet.
# Once it is set netns does nothing, so that a script started from inside
# stays in its caller's namespace and reaches the servers started there.
# Returns 0 inside a namespace and 1 where none can be made.  The script
# runs again from its start, so call netns early, before any cd (a relative
# "$0" must still lead to it) and before anything that must run only once.
netns() {
	local own='' up kind
	local -a ns
	if [ "${1:-}" = -u ]; then
		own=1
		shift
	fi
	[ "${1:-}" != -- ] || shift
	if [ -n "${PBS_INNS+set}" ]; then
		[ -n "$PBS_INNS" ]
		return
	fi
	# Debian keeps ip in /usr/sbin, which a user's PATH may lack
	# shellcheck disable=SC2016 # expanded by the sh inside the namespace
	up='PATH=$PATH:/usr/sbin:/sbin ip link set lo up && exec "$@"'
	# root where it may, else (as root too) a user namespace
	for kind in root user; do
		case $kind/$(id -u)/$own in
		root/0/*) ns=(unshare -n) ;;
		root/*) continue ;;
		user/*/1) ns=(unshare --user --map-current-user --keep-caps --net --mount) ;;
		user/*) ns=(unshare -rn) ;;
		esac
		if "${ns[@]}" sh -c "$up" sh true 2>/dev/null; then
			export PBS_INNS=1
			exec "${ns[@]}" sh -c "$up" sh bash "$0" "$@"
		fi
	done
	export PBS_INNS=
	return 1
}
