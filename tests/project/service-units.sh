# shellcheck shell=bash
# The service's units as systemd reads them: systemd-analyze verify on
# both, in a root that holds the installed tree (cmake --install) and
# systemd's own targets, so that ExecStart= and Documentation= must name
# what the install puts there; and the service's exposure as systemd-analyze
# security rates it.  Skipped without systemd-analyze (Debian package systemd).
# shellcheck source=tests/common/lib.sh
. "$(dirname "$0")/../common/lib.sh"
: "${PBS_BUILD:?PBS_BUILD must name the build directory}"
units=$(cd "$(dirname "$0")/../../debian" && pwd)
pages=$(cd "$(dirname "$0")/../../man" && pwd)
if ! command -v systemd-analyze >/dev/null; then
	echo "skipped: no systemd-analyze (Debian package systemd)"
	exit 77
fi

newcase "systemd-analyze verify on the service and the timer"
root=$T/root
DESTDIR=$root cmake --install "$PBS_BUILD" --prefix /usr >"$T/install.log" 2>&1 || fail "install: $(cat "$T/install.log")"
mkdir -p "$root/lib/systemd/system"
cp /lib/systemd/system/*.target "$root/lib/systemd/system/"
cp "$units/ptr-block-sweep.service" "$units/ptr-block-sweep.timer" "$root/lib/systemd/system/"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" ptr-block-sweep.service ptr-block-sweep.timer >"$T/out" 2>&1
rc=$?
expect_status 0
expect_out ""
# the check can fail: a unit that names a runner the install lacks
sed 's|^ExecStart=.*|ExecStart=/usr/sbin/ptr-block-sweep-nowhere|' "$units/ptr-block-sweep.service" >"$root/lib/systemd/system/ptr-block-sweep.service"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" ptr-block-sweep.service >"$T/out" 2>&1
rc=$?
expect_status 1
grep -q 'ptr-block-sweep-nowhere is not executable' "$T/out" || fail "verify of a unit without its runner: $(cat "$T/out")"

newcase "the settings that make the service what it is"
# the unit's condition and runner are the list and the runner of the install
grep -qx 'ConditionFileNotEmpty=/etc/ptr-block-sweep/prefixes' "$units/ptr-block-sweep.service" || fail "the service's condition is not the list"
grep -qx 'etc=/etc/ptr-block-sweep' "$(dirname "$0")/../../src/ptr-block-sweep-nightly/ptr-block-sweep-nightly" || fail "the runner's list is not the service's condition"
for want in OnCalendar=daily RandomizedDelaySec=6h Persistent=true WantedBy=timers.target; do
	grep -qx "$want" "$units/ptr-block-sweep.timer" || fail "the timer lacks $want"
done

newcase "the service's exposure is 1.5 or lower"
systemd-analyze security --offline=true "$units/ptr-block-sweep.service" >"$T/out" 2>&1
exposure=$(sed -n 's/^→ Overall exposure level for ptr-block-sweep\.service: \([0-9.]*\) .*/\1/p' "$T/out")
echo "exposure: ${exposure:-none}"
if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }'; then
	fail "exposure ${exposure:-unknown}: $(grep '✗' "$T/out")"
fi

newcase "the drop-in for metrics= leaves the exposure as it was"
# the page's drop-in, in the unit as systemd merges it
mkdir "$T/unit"
{
	cat "$units/ptr-block-sweep.service"
	sed -n '/^# \/etc\/systemd\/system\/ptr-block-sweep\.service\.d\/metrics\.conf$/,/^\.EE$/p' "$pages/ptr-block-sweep-nightly.8" |
		grep -v -e '^#' -e '^\.EE$' -e '^\[Service\]$' | sed 's/\\-/-/g'
} >"$T/unit/ptr-block-sweep.service"
grep -qx 'ReadWritePaths=/var/lib/prometheus/node-exporter' "$T/unit/ptr-block-sweep.service" || fail "no drop-in in the page: $(tail -n 3 "$T/unit/ptr-block-sweep.service")"
systemd-analyze security --offline=true "$T/unit/ptr-block-sweep.service" >"$T/out" 2>&1
withdropin=$(sed -n 's/^→ Overall exposure level for ptr-block-sweep\.service: \([0-9.]*\) .*/\1/p' "$T/out")
echo "exposure with the drop-in: ${withdropin:-none}"
{ [ -n "$withdropin" ] && [ "$withdropin" = "$exposure" ]; } || fail "with the drop-in the exposure is ${withdropin:-unknown}, not $exposure"

finish
