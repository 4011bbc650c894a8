# The EXAMPLES of every manual page, run as a reader would copy them, so
# that they cannot drift from the programs they show.  Each page's
# examples run in order in one shell, in a fresh directory, with the
# installed tree (cmake --install into a staging root) and a stand-in dig
# that answers from examples/demo-dns.conf first on PATH.  A line that
# starts with "$ " is a command; the lines after it, up to the next
# command, are what it prints (standard output and standard error), and
# must be exactly that, but that an ellipsis (…) in a line stands for any
# text there (a time, say); a command shown without output must succeed.  An
# example that needs a remote host, a booted systemd or a real server is
# marked in the page's source by the comment line
#   .\" example: not run: REASON
# right before its .EX, and only that one is passed over.
. "$(dirname "$0")/lib.sh"
: "${PBS_BUILD:?PBS_BUILD must name the build directory}"
top=$(cd "$(dirname "$0")/.." && pwd)
zone=$top/examples/demo-dns.conf

# examples PAGE: the page's examples as text, one block after another, each
# line of a block prefixed with "| ", a line "--" after each block that is
# run; roff escapes are turned back into the characters a reader sees, and
# one that is not known fails the test rather than run as something else
examples() {
	perl -ne '
		BEGIN { %e = ("-" => "-", "e" => "\\", "t" => "\t", "&" => "",
			"(aq" => "\x27", "(dq" => "\"", "(ti" => "~", "(ha" => "^", "(ga" => "`",
			"fB" => "", "fI" => "", "fR" => "", "fP" => "", "[u2026]" => "\xe2\x80\xa6") }
		if (/^\.SH\s/) { $in = /^\.SH\s+"?EXAMPLES"?\s*$/; next }
		next unless $in;
		if (/^\.\\"\s*example:\s*not run/) { $skip = 1; next }
		if (/^\.EX/) { $ex = 1; next }
		if (/^\.EE/) { print "--\n" unless $skip; $ex = $skip = 0; next }
		next unless $ex && !$skip;
		chomp;
		s{\\(f[BIRP]|\(..|\[[^]]*\]|.)}{exists $e{$1} ? $e{$1} : die "unknown roff escape \\$1 in: $_\n"}ge;
		print "| $_\n";
	' "$1"
}

# script FILE: the shell script that runs the examples in FILE, each
# command's output in $T/out.N and its status in $T/rc.N
script() {
	local n=0 line cmd
	echo 'exec </dev/null'
	while IFS= read -r line; do
		case $line in
		'| $ '*)
			n=$((n + 1))
			cmd=${line#'| $ '}
			cmd=${cmd//\/usr\/lib\/ptr-block-sweep/$stage\/usr\/lib\/ptr-block-sweep}
			cmd=${cmd//\/usr\/bin\/dig/$T\/standin\/dig}
			# shellcheck disable=SC2016 # $T and $? are the example script's
			printf '{\n%s\n} >"$T/out.%d" 2>&1; echo $? >"$T/rc.%d"\n' "$cmd" "$n" "$n"
			;;
		esac
	done <"$1"
}

# check FILE: each command's output and status against what the page shows
check() {
	local n=0 line want='' shown=0 pending=0
	while IFS= read -r line; do
		case $line in
		'| $ '* | --)
			[ $pending = 1 ] && compare "$n" "$want" "$shown"
			want='' shown=0 pending=0
			[ "$line" = -- ] && continue
			n=$((n + 1)) pending=1 cmd=${line#'| $ '}
			;;
		'| '*)
			[ $pending = 1 ] || continue
			want=$want${line#'| '}$'\n'
			shown=1
			;;
		esac
	done <"$1"
}

# matches GOT WANT: each line of GOT is the same line of WANT, where an
# ellipsis stands for any text within the line
matches() {
	local -a got want
	local i pat
	mapfile -t got <<<"$1"
	mapfile -t want <<<"$2"
	[ ${#got[@]} = ${#want[@]} ] || return 1
	for i in "${!want[@]}"; do
		pat=$(printf '%s' "${want[$i]}" | sed 's/[][\\*?]/\\&/g; s/…/*/g')
		# shellcheck disable=SC2053 # the page's line is a pattern
		[[ ${got[$i]} == $pat ]] || return 1
	done
}

# compare N WANT SHOWN
compare() {
	local got
	if [ ! -f "$T/rc.$1" ]; then
		fail "not run: $cmd"
	elif [ "$3" = 1 ]; then
		got=$(cat "$T/out.$1"; echo x)
		matches "${got%x}" "$2" || fail "$cmd: printed
$(cat "$T/out.$1")
--- the page shows:
$2"
	elif [ "$(cat "$T/rc.$1")" != 0 ]; then
		fail "$cmd: exit status $(cat "$T/rc.$1"): $(cat "$T/out.$1")"
	fi
}

newcase "the installed tree"
stage=$T/stage
DESTDIR=$stage cmake --install "$PBS_BUILD" --prefix /usr >"$T/install.log" 2>&1 || fail "install: $(cat "$T/install.log")"

for page in "$top"/man/*.[1-8]; do
	newcase "EXAMPLES of $(basename "$page")"
	examples "$page" >"$T/examples" 2>"$T/examples.err" || { fail "$(cat "$T/examples.err")"; continue; }
	grep -q '^| \$ ' "$T/examples" || continue
	# the stand-in: dig +short -x ADDRESS, and with the records wrapper's
	# options each answer as a record, as dig prints it; the zone's names,
	# in its order; dig -f FILE answers the lines "-x ADDRESS" of FILE
	mkdir "$T/standin" "$T/home"
	cat >"$T/standin/dig" <<'DIG'
#!/bin/sh
addr= records= x= f= batch=
for a; do
	case $a in
	-x) x=1 ;;
	-f) f=1 ;;
	+noshort) records=1 ;;
	@* | +*) ;;
	*)
		[ -n "$x" ] && addr=$a x=
		[ -n "$f" ] && batch=$a f=
		;;
	esac
done
if [ -n "$batch" ]; then
	while read -r _ a; do
		"$0" +short ${records:++noshort} -x "$a"
	done <"$batch"
	exit 0
fi
echo "$addr" >>"$T/dig.log"
# dig pads the owner with tabs to its 24th column, or one blank past it
awk -v addr="$addr" -v records="$records" '
	BEGIN { split(addr, o, "."); rev = o[4] "." o[3] "." o[2] "." o[1] ".in-addr.arpa" }
	index($0, "ptr-record=" rev ",") == 1 {
		name = substr($0, length("ptr-record=" rev ",") + 1) "."
		if (!records) { print name; next }
		owner = rev "."; pad = ""
		for (col = length(owner); col < 24; col = int(col / 8) * 8 + 8) pad = pad "\t"
		print owner (pad == "" ? " " : pad) "PTR\t" name
	}' "$EXAMPLEZONE"
DIG
	chmod +x "$T/standin/dig"
	script "$T/examples" >"$T/run.sh"
	HOME=$T/home EXAMPLEZONE=$zone PATH="$stage/usr/bin:$stage/usr/sbin:$T/standin:/usr/bin:/bin" bash "$T/run.sh"
	check "$T/examples"
done

finish
