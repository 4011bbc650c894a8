# The installed tree (cmake --install into a staging root): what it holds,
# and that its binary works.  The Debian package has checks of its own, in
# scripts/package-check.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/../common/lib.sh"
: "${PBS_BUILD:?PBS_BUILD must name the build directory}"

# works BINARY: the binary sweeps a block, with the stand-in dig
works() {
	list 10.1.2.0/24
	DIGFAIL=10.1.2.2=5 PBS=$1 runtool list
	expect_status 2
	expect_out "Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\nLookups for 10.1.2.0/24 stopped at 10.1.2.2: exit status 5.\n"
	expect_lookups 10.1.2.0 10.1.2.1 10.1.2.2
}

# holds ROOT: the tree holds the binary, the page and the examples
holds() {
	local f
	for f in usr/bin/ptr-block-sweep usr/share/man/man1/ptr-block-sweep.1 \
		usr/bin/ptr-block-sweep-diff usr/share/man/man1/ptr-block-sweep-diff.1 \
		usr/bin/ptr-block-sweep-blocks usr/share/man/man1/ptr-block-sweep-blocks.1 \
		usr/bin/ptr-block-sweep-confirm usr/share/man/man1/ptr-block-sweep-confirm.1 \
		usr/bin/ptr-block-sweep-ip6 usr/share/man/man1/ptr-block-sweep-ip6.1 \
		usr/lib/ptr-block-sweep/records/dig usr/lib/ptr-block-sweep/job usr/lib/ptr-block-sweep/putfile \
		usr/lib/ptr-block-sweep/countnames \
		usr/share/doc/ptr-block-sweep/examples/prefixes.txt; do
		[ -f "$1/$f" ] || fail "$f is missing"
	done
	[ -x "$1/usr/bin/ptr-block-sweep" ] || fail "the binary is not executable"
	[ -x "$1/usr/bin/ptr-block-sweep-diff" ] || fail "ptr-block-sweep-diff is not executable"
	[ -x "$1/usr/bin/ptr-block-sweep-blocks" ] || fail "ptr-block-sweep-blocks is not executable"
	[ -x "$1/usr/bin/ptr-block-sweep-confirm" ] || fail "ptr-block-sweep-confirm is not executable"
	[ -x "$1/usr/lib/ptr-block-sweep/records/dig" ] || fail "the records wrapper is not executable"
	[ -x "$1/usr/lib/ptr-block-sweep/job" ] || fail "the job of ptr-block-sweep-parallel is not executable"
	[ -x "$1/usr/lib/ptr-block-sweep/putfile" ] || fail "the nightly runner's putfile is not executable"
	[ -x "$1/usr/lib/ptr-block-sweep/countnames" ] || fail "the scripts' countnames is not executable"
	if command -v man >/dev/null; then
		# grep reads to the end, so that man never meets a closed pipe
		MANWIDTH=80 man -l "$1/usr/share/man/man1/ptr-block-sweep.1" 2>"$T/manerr" | grep 'EXIT STATUS' >/dev/null || fail "man -l shows no page"
		[ -s "$T/manerr" ] && fail "man -l: $(cat "$T/manerr")"
	fi
}

# build PREFIX: the project configured for PREFIX and built in $T/build,
# then installed into the staging root $T/stage
build() {
	if ! { cmake -S "$top" -B "$T/build" -DCMAKE_INSTALL_PREFIX="$1" >"$T/build.log" 2>&1 &&
		cmake --build "$T/build" --parallel "$(nproc)" >>"$T/build.log" 2>&1 &&
		DESTDIR="$T/stage" cmake --install "$T/build" >"$T/install.log" 2>&1; }; then
		fail "build and install for $1: $(tail -20 "$T/build.log" "$T/install.log")"
	fi
}

# pathsexist PREFIX ETC: every path of the project's own that the staged
# pages (as man shows them) name is there in the staging root, but the
# files an operator makes (the ssh key, the known hosts), which go in a
# directory that is; no page names the other install's places, and the
# staged runner reads ETC's settings
pathsexist() {
	local page path named=0
	for page in "$T/stage$1"/share/man/man*/*; do
		LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>>"$T/manerr" | col -bx >"$T/page"
		grep -oE "(^|[^[:alnum:]_./-])($1/s?bin/ptr-block-sweep|$1/lib/ptr-block-sweep|$2/ptr-block-sweep)[[:alnum:]_./-]*" "$T/page" |
			sed 's/^[^/]//; s/[.]$//' >"$T/paths"
		grep -E '(^|[^[:alnum:]_./-])/(usr|usr/local)/lib/ptr-block-sweep|(^|[^[:alnum:]_./-])/(usr/local/)?etc/ptr-block-sweep' "$T/page" |
			grep -vE "(^|[^[:alnum:]_./-])($1/lib|$2)/ptr-block-sweep" >"$T/other"
		[ -s "$T/other" ] && fail "$(basename "$page") names another install's paths: $(head -3 "$T/other")"
		while IFS= read -r path; do
			named=$((named + 1))
			case $path in
			*/ssh_key | */known_hosts) path=$(dirname "$path") ;;
			esac
			[ -e "$T/stage$path" ] || fail "$(basename "$page") names $path, which the install does not hold"
		done <"$T/paths"
	done
	[ -s "$T/manerr" ] && fail "man -l: $(cat "$T/manerr")"
	[ "$named" -gt 0 ] || fail "the pages name no path of the install"
	grep -qx "etc=$2/ptr-block-sweep" "$T/stage$1/sbin/ptr-block-sweep-nightly" ||
		fail "the runner reads no $2/ptr-block-sweep: $(grep -n '^etc=' "$T/stage$1/sbin/ptr-block-sweep-nightly")"
}

top=$(cd "$(dirname "$0")/../.." && pwd)
newcase "installed for /usr/local, the pages and the runner name /usr/local's places"
build /usr/local
pathsexist /usr/local /usr/local/etc
[ -x "$T/stage/usr/local/lib/ptr-block-sweep/records/dig" ] || fail "no records wrapper in /usr/local/lib/ptr-block-sweep/records"
LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$T/stage/usr/local/share/man/man1/ptr-block-sweep.1" | col -bx |
	grep -qF "PATH=/usr/local/lib/ptr-block-sweep/records:\$PATH ptr-block-sweep list" || fail "ptr-block-sweep(1) shows no records mode under /usr/local"

newcase "installed for /usr, as the Debian package is, they name /usr's and /etc's"
build /usr
pathsexist /usr /etc
[ -f "$T/stage/etc/ptr-block-sweep/sweep.conf" ] || fail "no /etc/ptr-block-sweep/sweep.conf"

newcase "cmake --install into a staging root"
DESTDIR="$T/stage" cmake --install "$PBS_BUILD" --prefix /usr >"$T/install.log" 2>&1 || fail "install: $(cat "$T/install.log")"
holds "$T/stage"
stage=$T/stage
# an installed user has the installed tree and nothing else: no file of it
# may send them to the source tree's scripts, tests, benchmarks or README
named=$(grep -rIn -E '(^|[^[:alnum:]_/.-])(scripts|tests|bench|examples)/|README' "$stage" | sed "s|^$stage||")
[ -z "$named" ] || fail "installed files name what is not installed: $named"
works "$T/stage/usr/bin/ptr-block-sweep"
# ptr-block-sweep-parallel beside the tool, with its page, and the two work
# together from the staged bin
[ -x "$T/stage/usr/bin/ptr-block-sweep-parallel" ] || fail "usr/bin/ptr-block-sweep-parallel is missing or not executable"
[ -f "$T/stage/usr/share/man/man1/ptr-block-sweep-parallel.1" ] || fail "usr/share/man/man1/ptr-block-sweep-parallel.1 is missing"
if command -v parallel >/dev/null; then
	list 10.1.2.0/24 10.1.3.0/24
	: >"$T/dig.log"
	TMPDIR=$T PATH="$T/bin:$T/stage/usr/bin:$PATH" "$T/stage/usr/bin/ptr-block-sweep-parallel" -j 2 list >"$T/out" 2>"$T/err"
	rc=$?
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)"
	# standard error holds the script's summary line alone
	if ! grep -Eqx 'ptr-block-sweep-parallel: 2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found, [0-9]+\.[0-9] s' "$T/err" ||
		[ "$(wc -l <"$T/err")" != 1 ]; then
		fail "standard error: $(head -c 300 "$T/err")"
	fi
	[ "$(sort "$T/dig.log")" = "$(printf '+short -x %s\n' $(hosts 256 10.1.2) $(hosts 256 10.1.3) | sort)" ] || fail "the staged script's lookups differ"
fi
# the staged records wrapper before the stand-in, and the staged diff on two
# sweeps of one block, bare and in records
newcase "the staged records wrapper and ptr-block-sweep-diff"
list 10.1.2.0/24
DIGFAIL=10.1.2.1=5 PATH="$stage/usr/lib/ptr-block-sweep/records:$T/bin:$PATH" "$PBS" list >"$T/out" 2>"$T/err"
rc=$?
expect_status 2
[ "$(cat "$T/dig.log")" = "$(printf '+short -x 10.1.2.%d +noshort +noall +answer +comments +nottlid +nocl\n' 0 1)" ] ||
	fail "the staged wrapper ran the stand-in with: $(cat "$T/dig.log")"
mkdir old new
printf 'a.example.\n' >old/010.001.002.0-24-inaddr.txt
printf 'b.example.\n' >new/010.001.002.0-24-inaddr.txt
"$stage/usr/bin/ptr-block-sweep-diff" old new >"$T/out" 2>"$T/err"
rc=$?
expect_status 1
expect_out '10.1.2.0/24\t-\ta.example.\n10.1.2.0/24\t+\tb.example.\n'
expect_quiet
# and the staged confirmation: a PTR whose name the stand-in does not answer
printf '1.2.1.10.in-addr.arpa.\tPTR\ta.example.\n' >new/010.001.002.0-24-inaddr.txt
: >"$T/dig.log"
PATH="$T/bin:$PATH" "$stage/usr/bin/ptr-block-sweep-confirm" new >"$T/out" 2>"$T/err"
rc=$?
expect_status 1
expect_out '10.1.2.1\ta.example.\tfailed\n'
expect_quiet
grep -q '^+noshort +noall +comments +question +answer +nottlid +nocl -f /dev/fd/[0-9]*$' "$T/dig.log" ||
	fail "the staged confirmation ran the stand-in with: $(cat "$T/dig.log")"

finish
