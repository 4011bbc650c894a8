# The tool with the real dig against a DNS server of our own on 127.0.0.1,
# inside a private network namespace, serving examples/demo-dns.conf.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/../common/lib.sh"

[ -n "${PBS_INNS:-}" ] || skip "no private network namespace on this machine"
systemdig >/dev/null || skip "dig is missing from /usr/bin (Debian package bind9-dnsutils)"
finddnsmasq >/dev/null || skip "dnsmasq is missing (Debian package dnsmasq-base)"

examples=$(cd "$(dirname "$0")/../../examples" && pwd)

# realcase NAME [OPTION...]: a case whose dig is the real one, asking the
# case's own server with OPTIONs.  A layer in front of it records each
# lookup and on cue stops the server (DIGKILLAT=ADDR) or marks that the
# lookup has begun (DIGMARKAT=ADDR) before the real dig runs.
realcase() {
	newcase "$1"
	shift
	mkdir "$T/wrap"
	dnsstart "$examples/demo-dns.conf" "$T" || { fail "dnsmasq would not start: $(cat "$T/dnsmasq.err")"; finish; }
	echo "$dnspid" >"$T/dnspid"
	# an answer slowed by a loaded machine is no failure: a stopped server
	# refuses at once, and the case that needs a silent one says so
	digwrapper "$T/wrap" +time=30 "$@"
	cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
# the server is gone (or a zombie) before the lookup asks it
if [ "$3" = "${DIGKILLAT:-}" ]; then
	p=$(cat "$T/dnspid")
	kill "$p"
	i=0
	while [ -r "/proc/$p/stat" ] && ! grep -q ') Z' "/proc/$p/stat" && [ $i -lt 2400 ]; do
		sleep 0.05
		i=$((i + 1))
	done
fi
[ "$3" = "${DIGMARKAT:-}" ] && : >"$T/waiting"
exec "$T/wrap/dig" "$@"
DIG
}

# the first block's answers; dnsmasq may give the two names of 192.0.2.53 in either order
expect_first_block() {
	local one two
	one=$(printf '%s.demo.example.\n' gw www ns1 dns edge)
	two=$(printf '%s.demo.example.\n' gw www dns ns1 edge)
	case "$(cat 192.000.002.0-24-inaddr.txt)" in
	"$one" | "$two") ;;
	*) fail "192.000.002.0-24-inaddr.txt: $(tr '\n' ' ' <192.000.002.0-24-inaddr.txt)" ;;
	esac
}

realcase "the answers of each block in host order"
cp "$examples/prefixes.txt" list
runtool list
expect_status 0
expect_out "$(ready 192.0.2 1)$(ready 198.51.100 2)$(ready 203.0.113 3)Last line reached.  3 prefix lines found \n"
expect_lookups $(hosts 256 192.0.2) $(hosts 256 198.51.100) $(hosts 256 203.0.113)
expect_files list 192.000.002.0-24-inaddr.txt 198.051.100.0-24-inaddr.txt 203.000.113.0-24-inaddr.txt
expect_first_block
[ "$(cat 198.051.100.0-24-inaddr.txt)" = lab7.demo.example. ] || fail "198.051.100.0-24-inaddr.txt: $(cat 198.051.100.0-24-inaddr.txt)"
[ "$(cat 203.000.113.0-24-inaddr.txt)" = printer.office.demo.example. ] || fail "203.000.113.0-24-inaddr.txt: $(cat 203.000.113.0-24-inaddr.txt)"
# every lookup was answered by the case's own server
[ "$(dnsasked PTR "$T/dnsmasq.log")" = 768 ] || fail "the server was asked $(dnsasked PTR "$T/dnsmasq.log") names, not 768"
dnsstop

realcase "the server stopped between two blocks"
list 192.0.2.0/24 198.51.100.0/24
DIGKILLAT=198.51.100.0 runtool list
expect_status 2
expect_out "$(ready 192.0.2 1)$(ready 198.51.100 2)Lookups for 198.51.100.0/24 stopped at 198.51.100.0: exit status 9.\n"
expect_lookups $(hosts 256 192.0.2) 198.51.100.0
expect_first_block
# dig reports its failure on standard output too, as ";;" comment lines
grep -qv '^;;' 198.051.100.0-24-inaddr.txt && fail "198.051.100.0-24-inaddr.txt: $(cat 198.051.100.0-24-inaddr.txt)"
dnsstop

realcase "an interrupt while dig waits on a server that never answers" +time=120
kill -STOP "$dnspid"
list 192.0.2.0/24 198.51.100.0/24
start=$SECONDS
DIGMARKAT=192.0.2.0 ingroup list
[ "$how" = "signal 2" ] || fail "the tool ended by $how, not by SIGINT"
# a lookup that the interrupt did not end would wait out dig's two minutes
[ $((SECONDS - start)) -lt 60 ] || fail "the run took $((SECONDS - start)) s to end"
expect_out "$(ready 192.0.2 1)"
expect_lookups 192.0.2.0
kill -CONT "$dnspid"
dnsstop

finish
