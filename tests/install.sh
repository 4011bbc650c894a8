# The installed tree (cmake --install into a staging root): what it holds,
# and that its binary works.  The Debian package has checks of its own, in
# scripts/package-check.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/lib.sh"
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
		usr/bin/ptr-block-sweep-confirm usr/share/man/man1/ptr-block-sweep-confirm.1 \
		usr/lib/ptr-block-sweep/records/dig usr/lib/ptr-block-sweep/job \
		usr/share/doc/ptr-block-sweep/examples/prefixes.txt; do
		[ -f "$1/$f" ] || fail "$f is missing"
	done
	[ -x "$1/usr/bin/ptr-block-sweep" ] || fail "the binary is not executable"
	[ -x "$1/usr/bin/ptr-block-sweep-diff" ] || fail "ptr-block-sweep-diff is not executable"
	[ -x "$1/usr/bin/ptr-block-sweep-confirm" ] || fail "ptr-block-sweep-confirm is not executable"
	[ -x "$1/usr/lib/ptr-block-sweep/records/dig" ] || fail "the records wrapper is not executable"
	[ -x "$1/usr/lib/ptr-block-sweep/job" ] || fail "the job of ptr-block-sweep-parallel is not executable"
	if command -v man >/dev/null; then
		# grep reads to the end, so that man never meets a closed pipe
		MANWIDTH=80 man -l "$1/usr/share/man/man1/ptr-block-sweep.1" 2>"$T/manerr" | grep 'EXIT STATUS' >/dev/null || fail "man -l shows no page"
		[ -s "$T/manerr" ] && fail "man -l: $(cat "$T/manerr")"
	fi
}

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
