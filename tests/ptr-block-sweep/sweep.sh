# The sweep of a block: its 256 lookups in host order, its result file, and
# what happens when a lookup fails.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/../common/lib.sh"

# answers BLOCK FROM TO [SKIP...]: what the stand-in answers for those hosts
answers() {
	local i skip
	for ((i = $2; i <= $3; i++)); do
		for skip in "${@:4}"; do [ "$i" = "$skip" ] && continue 2; done
		printf 'name-for-%s.%d.\n' "$1" "$i"
	done
}

# expect_result FILE BLOCK FROM TO [SKIP...]: FILE holds just those answers, in host order
expect_result() {
	answers "${@:2}" >"$T/want"
	cmp -s "$T/want" "$1" || fail "$1 differs: $(diff "$T/want" "$1" | head -5 | tr '\n' ' ')"
}

newcase "a whole sweep into one file, host 0 emptying an old one"
list 192.168.7.0/24
echo "answers of an earlier run" >192.168.007.0-24-inaddr.txt
DIGSILENT="192.168.7.5 192.168.7.200" runtool list
expect_status 0
expect_out "$(ready 192.168.7 1)"
expect_quiet
expect_lookups $(hosts 256 192.168.7)
expect_files list 192.168.007.0-24-inaddr.txt
expect_result 192.168.007.0-24-inaddr.txt 192.168.7 0 255 5 200

newcase "a block listed twice runs twice and keeps one sweep's answers"
list 10.1.2.0/24 10.1.2.0/24
runtool list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.2 2)"
expect_lookups $(hosts 256 10.1.2) $(hosts 256 10.1.2)
expect_files list 010.001.002.0-24-inaddr.txt
expect_result 010.001.002.0-24-inaddr.txt 10.1.2 0 255

newcase "a failure at host 17 stops that block, the next block runs whole"
list 10.1.2.0/24 10.1.3.0/24
DIGFAIL=10.1.2.17=9 runtool list
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.17: exit status 9.\n$(ready 10.1.3 2)"
expect_quiet
expect_lookups $(hosts 18 10.1.2) $(hosts 256 10.1.3)
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt
expect_result 010.001.002.0-24-inaddr.txt 10.1.2 0 16
expect_result 010.001.003.0-24-inaddr.txt 10.1.3 0 255

newcase "a failure at the last host still counts"
list 10.1.2.0/24
DIGFAIL=10.1.2.255=1 runtool list
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.255: exit status 1.\n"
expect_lookups $(hosts 256 10.1.2)

newcase "no dig on PATH: every block stops at its first lookup"
list 10.1.2.0/24 "" 223.255.255.0/24
mkdir "$T/empty"
PATH="$T/empty" "$PBS" list >"$T/out" 2>"$T/err"
rc=$?
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.0: exit status 127.\nLast line reached.  1 prefix lines found \n$(ready 223.255.255 2)Lookups for 223.255.255.0/24 stopped at 223.255.255.0: exit status 127.\n"
expect_lookups
expect_files list 010.001.002.0-24-inaddr.txt 223.255.255.0-24-inaddr.txt
[ -s 010.001.002.0-24-inaddr.txt ] && fail "result file not empty"

newcase "a result file the shell cannot open stops the block"
list 10.1.2.0/24 10.1.3.0/24
mkdir 010.001.002.0-24-inaddr.txt
runtool list
expect_status 2
expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.0: exit status 2.\n$(ready 10.1.3 2)"
expect_lookups $(hosts 256 10.1.3)

# the stand-in ends itself ($$: the shell reports 128+15 as its exit code)
# or its shell ($PPID: the shell itself is ended by the signal)
# shellcheck disable=SC2016 # the stand-in's own $$ and $PPID
for who in '$$' '$PPID'; do
	newcase "a lookup ended by a signal other than an interrupt, sent to $who"
	list 10.1.2.0/24 10.1.3.0/24
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
printf '%s\n' "\$*" >>"\$T/dig.log"
[ "\$3" = 10.1.2.3 ] && kill -TERM $who
exit 0
DIG
	runtool list
	expect_status 2
	expect_out "$(ready 10.1.2 1)Lookups for 10.1.2.0/24 stopped at 10.1.2.3: exit status 143.\n$(ready 10.1.3 2)"
	expect_lookups $(hosts 4 10.1.2) $(hosts 256 10.1.3)
done

casename="the whole test"
expect_alone
finish
