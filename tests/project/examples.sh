# The EXAMPLES of every installed manual page, run as a reader would copy
# them from what man(1) shows, so that they cannot drift from the programs
# they show, and a page that renders an example wrong (a tab that shows as
# nothing, a quote that shows as another character) fails.  Each page's
# examples run in order in one shell, in a fresh directory, with the
# installed tree (cmake --install into a staging root) and a stand-in dig
# that answers from examples/demo-dns.conf first on PATH.  A line that
# starts with "$ " is a command; the lines after it, up to the next
# command, are what it prints (standard output and standard error, its
# tabs expanded as a terminal shows them), and must be exactly that, but
# that an ellipsis (…) in a line stands for any text there (a time, say),
# and that blanks at a line's end, which no reader sees, do not count; a
# command shown without output must succeed.  An example that needs a
# remote host, a booted systemd or a real server is marked in the page's
# source by the comment line
#   .\" example: not run: REASON
# right before its .EX, and only that one is passed over.
. "$(dirname "$0")/../common/lib.sh"
: "${PBS_BUILD:?PBS_BUILD must name the build directory}"
top=$(cd "$(dirname "$0")/../.." && pwd)
zone=$top/examples/demo-dns.conf

# examples PAGE: the page's examples as man shows them, one block after
# another, each line of a block prefixed with "| ", a line "--" after each
# block that is run.  A copy of the page has a marker line added at the
# start and at the end of each example block (a line of its own in the
# block's no-fill text, at its indent), so that the blocks can be found in
# what man renders; the comment that passes one over marks it otherwise.
examples() {
	perl -ne '
		if (/^\.SH\s/) { $in = /^\.SH\s+"?EXAMPLES"?\s*$/; print; next }
		if ($in && /^\.\\"\s*example:\s*not run/) { $skip = 1; print; next }
		if ($in && /^\.EX/) { print; print $skip ? "\\&\@\@skip\@\@\n" : "\\&\@\@example\@\@\n"; next }
		if ($in && /^\.EE/) { print "\\&\@\@end\@\@\n"; print; $skip = 0; next }
		print;
	' "$1" >"$T/marked.${1##*.}" || return 1
	# man and col both in UTF-8, whatever the caller's locale: col in the
	# POSIX locale prints each byte of a character such as "…" as an escape
	(
		export LC_ALL=C.UTF-8
		MANWIDTH=80 man -l "$T/marked.${1##*.}" 2>"$T/man.err" | col -bx >"$T/rendered"
	) || return 1
	[ -s "$T/man.err" ] && { cat "$T/man.err" >&2; return 1; }
	perl -ne '
		chomp;
		if (/^( *)\@\@(example|skip)\@\@$/) { $indent = length $1; $block = $2; next }
		if (/^ *\@\@end\@\@$/) { print "--\n" if $block eq "example"; $block = ""; next }
		next unless $block eq "example";
		s/ +$//;
		if ($_ ne "" && substr($_, 0, $indent) ne " " x $indent) { die "a line outside its example block'"'"'s indent: $_\n" }
		print "| ", substr($_, $indent), "\n";
		END { die "an example block without its end\n" if $block ne "" }
	' "$T/rendered"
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
			cmd=${cmd//"$prefix"\/lib\/ptr-block-sweep/$stage$prefix\/lib\/ptr-block-sweep}
			cmd=${cmd//"$prefix"\/sbin\/ptr-block-sweep/$stage$prefix\/sbin\/ptr-block-sweep}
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
		got=$(expand "$T/out.$1" | sed 's/ *$//'; echo x)
		matches "${got%x}" "$2" || fail "$cmd: printed
$(expand "$T/out.$1")
--- the page shows:
$2"
	elif [ "$(cat "$T/rc.$1")" != 0 ]; then
		fail "$cmd: exit status $(cat "$T/rc.$1"): $(cat "$T/out.$1")"
	fi
}

newcase "the installed tree"
stage=$T/stage
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$PBS_BUILD/CMakeCache.txt")
[ -n "$prefix" ] || fail "no install prefix in $PBS_BUILD/CMakeCache.txt"
DESTDIR=$stage cmake --install "$PBS_BUILD" >"$T/install.log" 2>&1 || fail "install: $(cat "$T/install.log")"

ran=0
for page in "$stage$prefix"/share/man/man[1-8]/*.[1-8]; do
	newcase "EXAMPLES of $(basename "$page")"
	examples "$page" >"$T/examples" 2>"$T/examples.err" || { fail "$(cat "$T/examples.err")"; continue; }
	grep -q '^| \$ ' "$T/examples" || continue
	ran=$((ran + 1))
	# the stand-in: dig +short -x ADDRESS, and with the records wrapper's
	# options each answer as a record, as dig prints it; the zone's names,
	# in its order.  dig -f FILE answers the lines "-x ADDRESS" of FILE
	# so; given a batch file of NAME A lines instead, it answers each from
	# the zone's address= lines, as dig prints an answer with its comments,
	# question and answer; a name not there does not exist.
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
	# a batch of a sweep, or of the confirmation
	if grep -q '^-x ' "$batch"; then
		while read -r _ a; do
			"$0" +short ${records:++noshort} -x "$a"
		done <"$batch"
		exit 0
	fi
	awk -v zone="$EXAMPLEZONE" '
		BEGIN {
			while ((getline line <zone) > 0)
				if (line ~ /^address=\//) {
					split(line, f, "/")
					a[f[2] "."] = f[3]
				}
		}
		{
			# -q NAME -t A
			name = $2
			print ";; ->>HEADER<<- opcode: QUERY, status: " (name in a ? "NOERROR" : "NXDOMAIN") ", id: " NR
			print ";; QUESTION SECTION:"
			print ";" name "\t\tIN A"
			if (name in a) {
				print ";; ANSWER SECTION:"
				print name "\t\tA\t" a[name]
			}
			print ""
		}' "$batch"
	exit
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
	HOME=$T/home EXAMPLEZONE=$zone PATH="$stage$prefix/bin:$stage$prefix/sbin:$T/standin:/usr/bin:/bin" bash "$T/run.sh"
	check "$T/examples"
done
# a page whose blocks were all lost in the rendering would pass unseen
[ "$ran" -gt 0 ] || fail "no installed page showed an example that runs"

finish
