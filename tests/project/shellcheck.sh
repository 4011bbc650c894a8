# Every shell file of the source tree, shipped or test, is clean under
# the shellcheck that Debian ships, following what it sources, and every
# disable gives its reason.  A shell file is one whose first line starts sh, bash or dash
# (directly or through env), one named *.sh, or one with a shellcheck
# shell= directive (a sourced helper); build trees and the package build's
# staging directories are not the source.
. "$(dirname "$0")/../common/lib.sh"

command -v shellcheck >/dev/null || skip "shellcheck is missing (Debian package shellcheck)"
top=$(cd "$(dirname "$0")/../.." && pwd)

# shellfiles DIR: the shell files under DIR, one a line, relative to it
shellfiles() {
	(cd "$1" && find . -type d \( -name .git -o -path ./debian/.debhelper -o -path ./debian/tmp \
		-o -path './debian/ptr-block-sweep*' -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \
		-o -type f -print) | sed 's|^\./||' | sort | while read -r f; do
		case $f in
		*.sh) echo "$f" ;;
		*) head -n 1 "$1/$f" 2>/dev/null | grep -Eqa '^#![[:space:]]*/[^[:space:]]*/(env[[:space:]]+)?(ba|da)?sh([[:space:]]|$)' ||
			grep -qa '^# shellcheck shell=' "$1/$f" && echo "$f" ;;
		esac
	done
}

# undisabled FILE...: the disables that give no reason after a second #
undisabled() {
	grep -nE '^[[:space:]]*#[[:space:]]*shellcheck[[:space:]].*disable=' "$@" |
		grep -vE 'disable=[^[:space:]]+[[:space:]]+#[[:space:]]*[^[:space:]]'
}

newcase "the finder takes every kind of shell file and nothing else"
mkdir -p src tests lib/x build/sub debian/tests debian/ptr-block-sweep/usr/bin
printf '#!/bin/sh\necho a\n' >src/plain
printf '#!/usr/bin/env bash\necho a\n' >src/viaenv
printf '#! /bin/bash -e\necho a\n' >src/spaced
printf '#!/bin/dash\necho a\n' >debian/tests/t
printf 'echo a\n' >tests/case.sh
printf '# a helper\n# shellcheck shell=bash\nf() { :; }\n' >lib/x/helper
printf '#!/usr/bin/perl\nprint 1;\n' >src/perlscript
printf '#!/bin/shell-like\n' >src/notsh
printf 'echo not a script\n' >src/readme
printf 'x\n' >build/CMakeCache.txt
printf '#!/bin/sh\n' >build/sub/generated
printf '#!/bin/sh\n' >debian/ptr-block-sweep/usr/bin/staged
printf '#!/bin/sh\n' >debian/ptr-block-sweep.postinst
found=$(shellfiles .)
want='debian/ptr-block-sweep.postinst
debian/tests/t
lib/x/helper
src/plain
src/spaced
src/viaenv
tests/case.sh'
[ "$found" = "$want" ] || fail "found: $(echo "$found" | tr '\n' ' ')"

newcase "a disable without its reason is named"
printf '# shellcheck disable=SC2086\n# shellcheck disable=SC2086,SC2046 # one word per item\n' >a
printf 'f() {\n\t# shellcheck disable=SC2034\n\tx=1\n}\n' >b
got=$(undisabled a b)
[ "$got" = "$(printf 'a:1:# shellcheck disable=SC2086\nb:2:\t# shellcheck disable=SC2034')" ] || fail "undisabled: $got"

newcase "every shell file of the tree is clean"
cd "$top" || exit 1
mapfile -t files < <(shellfiles .)
echo "shell files: ${files[*]}"
[ "${#files[@]}" -gt 0 ] || fail "no shell files found in $top"
# the suite runs the files without a #! line with bash, and bash sources the helpers
withshell=() bashonly=()
for f in "${files[@]}"; do
	if head -n 1 "$f" | grep -q '^#!' || grep -q '^# shellcheck shell=' "$f"; then
		withshell+=("$f")
	else
		bashonly+=("$f")
	fi
done
# -x follows sourced files, which .shellcheckrc finds beside the script or at the top
if [ "${#withshell[@]}" -gt 0 ]; then
	shellcheck -x "${withshell[@]}" >"$T/out" 2>&1 || fail "shellcheck: $(cat "$T/out")"
fi
if [ "${#bashonly[@]}" -gt 0 ]; then
	shellcheck -x -s bash "${bashonly[@]}" >"$T/out" 2>&1 || fail "shellcheck: $(cat "$T/out")"
fi
left=$(undisabled "${files[@]}")
[ -z "$left" ] || fail "disables without a reason: $left"
finish
