# shellcheck shell=bash
# Shared by the tests of batch mode, after lib.sh.

# batchcase NAME: a case as newcase makes it, whose stand-in (common/dig)
# ends a lookup that DIGWAIT holds at SIGTERM as well as at SIGINT, as the
# tests of batches want it.  BATCHNEW=pcase makes it a case of the
# parallel script's (parallel-lib.sh).
batchcase() {
	"${BATCHNEW:-newcase}" "$1"
	export DIGSTOPS='INT TERM'
}

# expect_asked WHAT...: dig was run exactly so, in this order: "batch
# B.C.D" for "+short -f" and a file of the tool's own, reached through a
# descriptor it was given (/dev/fd/N) and by no name, which held the 256
# lines "-x B.C.D.N" and nothing else, an address for "+short -x" and it.
# What the stand-in says when it is interrupted is not a lookup (it may
# come after the tool's end).
expect_asked() {
	local want got n=0 line name block
	want=$(for w in "$@"; do
		case $w in
		batch) ;;
		[0-9]*.*.*.*) echo "+short -x $w" ;;
		*) echo "batch $w" ;;
		esac
	done)
	got=$(grep -v '^interrupted$' "$T/dig.log" | while IFS= read -r line; do
		n=$((n + 1))
		case $line in
		'+short -f '*)
			name=${line#+short -f }
			[[ $name =~ ^/dev/fd/[0-9]+$ ]] || echo "a batch file named $name"
			block=$(sed -n '1s/^-x \(.*\)\.0$/\1/p' "$T/queries.$n")
			cmp -s "$T/queries.$n" <(hosts 256 "$block" | sed 's/^/-x /') || echo "batch file $n: $(head -c 100 "$T/queries.$n")"
			echo "batch $block"
			;;
		*) echo "$line" ;;
		esac
	done)
	[ "$want" = "$got" ] ||
		fail "dig was asked otherwise, the first difference: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -n 2 | tr '\n' ' ')"
}

