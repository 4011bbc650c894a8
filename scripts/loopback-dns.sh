# shellcheck shell=bash
# Sourced by the demo, the tests, the package test and the bench: a DNS
# server of our own on 127.0.0.1, and a dig wrapper that asks that server
# and no other; netns (from netns.sh) takes a script into a private network.

. "$(dirname "${BASH_SOURCE[0]}")/netns.sh"

# finddnsmasq: prints where dnsmasq is; Debian keeps it in /usr/sbin, which
# a user's PATH may lack
finddnsmasq() {
	PATH=$PATH:/usr/sbin:/sbin command -v dnsmasq
}

# systemdig: prints where the system's dig is, found in the system's own
# directories: what a script means by the real dig is that one, never a
# dig of the caller's PATH (a wrapper of the user's that names another
# server, say).  Returns 1 when there is none (Debian package
# bind9-dnsutils).
systemdig() {
	PATH=/usr/bin:/bin command -v dig
}

# dnsstart CONF DIR [PORT]: starts dnsmasq serving only what CONF names (it
# never forwards a query) on PORT of 127.0.0.1, or on a free port when no
# PORT is given; sets dnsport and dnspid and logs every query to
# DIR/dnsmasq.log.  Returns 1 when it cannot start one.
dnsstart() {
	local conf=$1 dir=$2 port=${3:-}
	local dnsmasq mode realdig
	dnsmasq=$(finddnsmasq) || return 1
	realdig=$(systemdig) || return 1
	# Real root: dnsmasq drops to our own user as usual.  Inside a user
	# namespace it cannot change user or groups (only one id is mapped), so
	# it runs in its foreground mode that keeps the id it was started with.
	if [ "$(id -u)" = 0 ] && grep -q '^ *0 *0 *4294967295$' /proc/self/uid_map 2>/dev/null; then
		mode="--keep-in-foreground --user=$(id -un)"
	else
		mode=--no-daemon
	fi
	for _ in 1 2 3 4 5 6 7 8 9 10; do
		dnsport=${port:-$((20000 + RANDOM % 40000))}
		# shellcheck disable=SC2086 # mode is one option or two
		"$dnsmasq" $mode --conf-file="$conf" --no-resolv --no-hosts --no-poll \
			--local=/in-addr.arpa/ --listen-address=127.0.0.1 --bind-interfaces \
			--port="$dnsport" --pid-file \
			--log-queries --log-facility="$dir/dnsmasq.log" 2>>"$dir/dnsmasq.err" &
		dnspid=$!
		# ready once it answers; gone at once when the port was taken
		for _ in $(seq 50); do
			kill -0 "$dnspid" 2>/dev/null || break
			HOME=$dir "$realdig" @127.0.0.1 -p "$dnsport" +time=1 +tries=1 +short version.bind chaos txt >/dev/null 2>&1 && return 0
			sleep 0.1
		done
		dnsstop
		[ -z "$port" ] || break
	done
	return 1
}

dnsstop() {
	if [ -n "${dnspid:-}" ]; then
		kill "$dnspid" 2>/dev/null
		wait "$dnspid" 2>/dev/null
		dnspid=
	fi
	return 0
}

# dnsasked TYPE LOG [TIMES]: how many different names dnsmasq's LOG shows
# asked for records of TYPE from 127.0.0.1, at least TIMES times each (1).
# Names, not queries: dig asks a question again when its answer is late
# (a busy machine), and the retry is no further lookup of the sweep.
dnsasked() {
	grep "query\\[$1\\] .* from 127\\.0\\.0\\.1\$" "$2" |
		awk -v times="${3:-1}" '{ for (i = 1; i < NF; i++) if ($i ~ /^query\[/) { n[$(i + 1)]++; break } }
			END { c = 0; for (q in n) if (n[q] >= times) c++; print c }'
}

# digwrapper DIR [OPTION...]: writes DIR/dig, which runs the system's dig
# with the server, a short time-out and OPTIONs before the tool's own
# arguments.  Its HOME is DIR, so that no ~/.digrc can name another server.
digwrapper() {
	local dir=$1 realdig
	shift
	realdig=$(systemdig) || return 1
	cat >"$dir/dig" <<WRAP
#!/bin/sh
HOME='$dir' exec '$realdig' @127.0.0.1 -p $dnsport +time=1 +tries=1 $* "\$@"
WRAP
	chmod +x "$dir/dig"
}
