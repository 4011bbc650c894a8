# scripts/bootstrap: what it finds missing, what it asks apt-get to do and
# through whom, and that it leaves apt alone when nothing is missing.  A
# stand-in apt-get records its calls; nothing is installed.
. "$(dirname "$0")/../common/lib.sh"

bootstrap=$(cd "$(dirname "$0")/../../scripts" && pwd)/bootstrap

# bootcase NAME UID [apt]: a case whose PATH holds only stand-ins: id says
# UID, sudo records itself and runs the rest, and with "apt" an apt-get
# that records its arguments and DEBIAN_FRONTEND
bootcase() {
	newcase "$1"
	mkdir "$T/fake"
	printf '#!/bin/sh\necho %s\n' "$2" >"$T/fake/id"
	# shellcheck disable=SC2016 # the stand-in's own expansions
	printf '#!/bin/sh\necho sudo >>"$T/apt.log"\nexec "$@"\n' >"$T/fake/sudo"
	ln -s "$(command -v env)" "$T/fake/env"
	if [ "${3:-}" = apt ]; then
		# shellcheck disable=SC2016 # the stand-in's own expansions
		printf '#!/bin/sh\necho "${DEBIAN_FRONTEND:-unset} apt-get $*" >>"$T/apt.log"\n' >"$T/fake/apt-get"
	fi
	chmod +x "$T/fake"/*
	: >"$T/apt.log"
}

# runboot ARG...: bootstrap with nothing but the stand-ins on PATH (Debian's
# sbin directories, which it always searches, still count)
runboot() {
	PATH="$T/fake" DEBIAN_FRONTEND=unchanged /bin/bash "$bootstrap" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

expect_apt() {
	# shellcheck disable=SC2059 # the calls expected, a printf format
	printf "$1" >"$T/want"
	cmp -s "$T/want" "$T/apt.log" || fail "apt calls: $(cat "$T/apt.log")"
}

# what the build group lacks on a PATH of stand-ins
lacking="cmake g++ make"

bootcase "as root: update, then install only what is missing" 0 apt
runboot build
expect_status 1
grep -qx "bootstrap: installing $lacking" "$T/out" || fail "no announcement: $(cat "$T/out")"
expect_apt "noninteractive apt-get update -q\nnoninteractive apt-get install -y -q --no-install-recommends $lacking\n"
# the stand-in installs nothing, and bootstrap says so
grep -q "still missing after the install: cmake (cmake) g++ (g++) make (make)" "$T/err" || fail "stderr: $(cat "$T/err")"

bootcase "a user with sudo installs through sudo" 1000 apt
runboot build
expect_apt "sudo\nnoninteractive apt-get update -q\nsudo\nnoninteractive apt-get install -y -q --no-install-recommends $lacking\n"

bootcase "no apt-get: names what is missing and changes nothing" 0
runboot build
expect_status 1
expect_apt ""
grep -q "missing: cmake (cmake) g++ (g++) make (make)" "$T/err" || fail "stderr: $(cat "$T/err")"
grep -q "install the Debian packages: $lacking" "$T/err" || fail "stderr: $(cat "$T/err")"

bootcase "neither root nor sudo" 1000 apt
rm "$T/fake/sudo"
runboot build
expect_status 1
expect_apt ""
grep -q "apt-get install $lacking" "$T/err" || fail "stderr: $(cat "$T/err")"

bootcase "an unknown group" 0 apt
runboot build tset
expect_status 2
expect_apt ""

bootcase "--check names what is missing and installs nothing" 0 apt
runboot --check build
expect_status 1
expect_out "bootstrap: missing: cmake (cmake) g++ (g++) make (make)\n"
expect_apt ""

bootcase "--list prints the packages of the groups" 0 apt
runboot --list build
expect_status 0
expect_out "cmake g++ make\n"
expect_apt ""

newcase "the README names the packages that the list holds"
readme=$(dirname "$bootstrap")/../README.md
named=$(tr '\n' ' ' <"$readme" | sed -n 's/.*(build, demo and tests: \([^)]*\)).*/\1/p' | tr -s ' ')
[ "$named" = "$("$bootstrap" --list)" ] || fail "README: '$named', bootstrap --list: '$("$bootstrap" --list)'"

newcase "the package group holds all that dpkg-buildpackage checks for"
control=$(dirname "$bootstrap")/../debian/control
listed=" $("$bootstrap" --list package) "
# Build-Depends up to the next field, one package a line, debhelper-compat
# being debhelper's; build-essential is implied by every build
needs=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$control" | sed '1d;$d' |
	sed -E 's/^ *([a-z0-9.+-]+).*/\1/; s/^debhelper-compat$/debhelper/')
for p in build-essential $needs; do
	[[ $listed == *" $p "* ]] || fail "bootstrap package lacks $p"
done
[ -n "$needs" ] || fail "no Build-Depends read from $control"

# Last, since it skips where packages are missing: on this machine's own
# PATH, with everything there, bootstrap must not call apt at all.
bootcase "nothing missing: apt is not touched" 0 apt
"$bootstrap" --check build demo test >/dev/null || skip "packages are missing here: $("$bootstrap" --check build demo test)"
PATH="$T/fake:$PATH" /bin/bash "$bootstrap" build demo test >"$T/out" 2>"$T/err"
rc=$?
expect_status 0
expect_apt ""
expect_out ""

finish
