# scripts/build-deb around a stand-in dpkg-buildpackage, in a git
# repository of the case's own that holds a copy of the script: what it
# leaves in OUTDIR and what it says, when the build works and when it fails.
. "$(dirname "$0")/../common/lib.sh"

command -v git >/dev/null || skip "git is missing (Debian package git)"
builddeb=$(cd "$(dirname "$0")/../../scripts" && pwd)/build-deb

# debcase NAME: a case with a committed repository in $T/repo and a
# dpkg-buildpackage that writes 100 numbered lines, then, with
# DEBFAIL=STATUS, fails with it, or else leaves a .deb and a .changes
# beside the source tree
debcase() {
	newcase "$1"
	mkdir -p "$T/repo/scripts" "$T/fake"
	cp "$builddeb" "$T/repo/scripts/build-deb"
	cat >"$T/fake/dpkg-buildpackage" <<'FAKE'
#!/bin/sh
echo "dpkg-buildpackage $*" >>"$T/calls"
seq -f 'build line %g' 100
if [ -n "${DEBFAIL:-}" ]; then
	echo "error: the build failed" >&2
	exit "$DEBFAIL"
fi
echo deb >../ptr-block-sweep_1.0_amd64.deb
echo changes >../ptr-block-sweep_1.0_amd64.changes
FAKE
	chmod +x "$T/fake/dpkg-buildpackage"
	# the case's own git configuration, none of the user's
	(cd "$T/repo" && HOME=$T GIT_CONFIG_NOSYSTEM=1 git init -q &&
		HOME=$T GIT_CONFIG_NOSYSTEM=1 git add -A &&
		HOME=$T GIT_CONFIG_NOSYSTEM=1 git -c user.name=test -c user.email=test@example.org commit -qm one) ||
		fail "no repository"
}

# rundeb: the copy of build-deb, building into $T/run/out (on the CPUs
# that ONCPUS lists, as taskset reads them, when it is set)
rundeb() {
	local -a on=()
	[ -n "${ONCPUS:-}" ] && on=(taskset -c "$ONCPUS")
	HOME=$T GIT_CONFIG_NOSYSTEM=1 PATH="$T/fake:$PATH" "${on[@]}" "$T/repo/scripts/build-deb" "$T/run/out" >"$T/out" 2>"$T/err"
	rc=$?
}

debcase "a build that works: the packages and the whole log in OUTDIR"
rundeb
expect_status 0
expect_out "$T/run/out/ptr-block-sweep_1.0_amd64.deb\n$T/run/out/ptr-block-sweep_1.0_amd64.changes\n"
expect_quiet
[ "$(cat "$T/calls")" = "dpkg-buildpackage -us -uc -b -j$(nproc)" ] || fail "calls: $(cat "$T/calls")"
cd out || exit 1
expect_files build.log ptr-block-sweep_1.0_amd64.changes ptr-block-sweep_1.0_amd64.deb
[ "$(seq -f 'build line %g' 100)" = "$(cat build.log)" ] || fail "build.log: $(head -c 300 build.log)"

# The build's jobs: DEB_BUILD_OPTIONS's parallel=N, else the CPUs that this
# process may use, not the machine's.  Each row: the options (commas for
# blanks, - for none), the CPUs it runs on (as taskset reads them, - for
# all), and the jobs.
while read -r options cpus jobs; do
	options=${options#-}
	cpus=${cpus#-}
	debcase "the build's jobs with DEB_BUILD_OPTIONS '${options//,/ }'${cpus:+ on CPU $cpus}"
	DEB_BUILD_OPTIONS=${options//,/ } ONCPUS=$cpus rundeb
	expect_status 0
	[ "$(cat "$T/calls")" = "dpkg-buildpackage -us -uc -b -j$jobs" ] || fail "calls: $(cat "$T/calls")"
done <<'TABLE'
nocheck,parallel=3 - 3
parallel=1 - 1
parallel=2 0 2
- 0 1
nocheck 0 1
TABLE

debcase "a build that fails: status 1, the whole log kept in OUTDIR and named"
DEBFAIL=2 rundeb
expect_status 1
expect_out ""
# standard error: the log's last 40 lines, then where all of it is
{
	seq -f 'build line %g' 62 100
	echo "error: the build failed"
	echo "build-deb: dpkg-buildpackage failed with status 2; the whole log is $T/run/out/build.log"
} >"$T/want"
cmp -s "$T/want" "$T/err" || fail "standard error: $(head -c 300 "$T/err")"
cd out || exit 1
expect_files build.log
{
	seq -f 'build line %g' 100
	echo "error: the build failed"
} >"$T/want"
cmp -s "$T/want" build.log || fail "build.log: $(head -c 300 build.log)"

finish
