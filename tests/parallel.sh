# ptr-block-sweep-parallel on this machine, with the stand-in dig: the same
# result files as a sequential run, the output grouped in list order, the
# list judged whole before any lookup, and interrupts that end every job.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/parallel-lib.sh"

summary() { printf 'Last line reached.  %d prefix lines found \\n' "$1"; }

usage='Usage: ptr-block-sweep-parallel [-j JOBS] [-S SSHLOGIN[,SSHLOGIN...]] LIST\n  -j JOBS       blocks swept at once on each host, 1 to 999 (default 4)\n  -S SSHLOGIN   GNU parallel'\''s ssh logins: host, user@host, N/host (N jobs there),\n                : for this machine\n'

# The same lists as a sequential run: each row is a name, the list (a
# printf format), and the output expected of the script.  Each block is
# swept by a run of its own, so every announcement says linecount=1, and a
# summary counts the blocks of its own run.
while IFS=';' read -r name lines want; do
	pcase "as a sequential run: $name"
	# shellcheck disable=SC2059 # the list is a printf format
	printf "$lines" >list
	sequential "$T/run/list"
	runpar -j 3 list
	expect_status "$seqrc"
	expect_out "$want"
	expect_quiet
	expect_as_sequential
	expect_nothing_left
done <<EOF
one block;10.1.2.0/24\n;$(ready 10.1.2 1)
a block twice, summaries, text around a prefix;\n10.1.2.0/24\nroute 192.168.1.000/24 via gw\n\n10.1.2.0/24\n\n\n;$(summary 0)$(ready 10.1.2 1)$(ready 192.168.1 1)$(summary 1)$(ready 10.1.2 1)$(summary 1)$(summary 1)
more blocks than jobs;10.1.2.0/24\n10.1.3.0/24\n10.1.4.0/24\n10.1.5.0/24\n10.1.6.0/24\n223.255.255.0/24\n;$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)$(ready 10.1.5 1)$(ready 10.1.6 1)$(ready 223.255.255 1)
a last line without its newline;10.1.2.0/24\n\n10.1.3.0/24;$(ready 10.1.2 1)$(summary 1)$(ready 10.1.3 1)
no block at all;\n\n;$(summary 0)$(summary 0)
EOF

pcase "an empty list"
: >list
runpar list
expect_status 0
expect_out ""
expect_lookups
expect_files list

pcase "a stopped block gives status 2, the output stays in list order"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
# the first block ends last, after the one that fails
mv "$T/bin/dig" "$T/bin/dig.std"
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
[ "$3" = 10.1.2.0 ] && sleep 1
exec "$T/bin/dig.std" "$@"
DIG
chmod +x "$T/bin/dig"
DIGFAIL=10.1.3.17=9 runpar -j 3 list
expect_status 2
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)Lookups for 10.1.3.0/24 stopped at 10.1.3.17: exit status 9.\n$(ready 10.1.4 1)"
expect_quiet
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt
answers 10.1.3 0 16 >"$T/want"
cmp -s "$T/want" 010.001.003.0-24-inaddr.txt || fail "010.001.003.0-24-inaddr.txt: $(head -c 200 010.001.003.0-24-inaddr.txt)"
answers 10.1.2 0 255 >"$T/want"
cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "010.001.002.0-24-inaddr.txt differs"
[ "$(grep -c . "$T/dig.log")" = $((256 + 18 + 256)) ] || fail "$(grep -c . "$T/dig.log") lookups, not $((256 + 18 + 256))"
expect_nothing_left

# Refused lists: the tool's own message and status 1, no lookup at all and
# no result file, however many good blocks come first.  Each row: a name,
# the list (a printf format), the name given to the script, the message.
good='10.1.2.0/24\n10.1.3.0/24\n\n10.1.4.0/24\n10.1.5.0/24\n10.1.6.0/24\n'
while IFS=';' read -r name lines arg want; do
	pcase "refused: $name"
	mkdir adir
	# shellcheck disable=SC2059 # the list is a printf format
	printf "$lines" >list
	runpar "$arg"
	expect_status 1
	expect_out "$want"
	expect_quiet
	expect_lookups
	expect_files list adir
	expect_nothing_left
done <<EOF
a bad line late in the list;${good}10.1.2.1/24\n;list;Expecting at least one zero before the slash. Exiting. p = 12 string = 10.1.2.1/24\n\n
an octet out of range last;${good}10.300.1.0/24\n;list;Expecting ccc in 0 to 255 range. Exiting.\n
a last line without a 24;${good}x 10.1.2.0/25\n;list;Expecting "24" after first first '/'. Exiting. p = 14 string = x 10.1.2.0/25\n\n
a line over the limit;${good}$(printf '%0199d' 0)\n;list;Line length limit of 199 exceeded. Exiting.\n
a list that cannot be opened;$good;no such list;Can't open no such list input file.\n
a relative name with ..;$good;../nothing/list;Can't open ../nothing/list input file.\n
a directory;$good;adir;Can't read adir input file.\n
the current directory;$good;.;Can't read . input file.\n
EOF

pcase "a list named from above its directory"
mkdir sub
list 10.1.2.0/24
mv list sub/
cd sub || exit 1
sequential "$T/run/sub/list"
runpar ../sub/list
expect_status 0
expect_out "$(ready 10.1.2 1)"
cd .. || exit 1
expect_files sub
cmp -s "$T/seq/010.001.002.0-24-inaddr.txt" sub/010.001.002.0-24-inaddr.txt || fail "the result file differs"

# Usage errors: the script's usage text, status 1, nothing else done.
for args in "" "list other" "-j 0 list" "-j x list" "-j 1000 list" "-j -3 list" "-x list" "-S" "-S , list"; do
	pcase "usage with arguments '$args'"
	list 10.1.2.0/24
	# shellcheck disable=SC2086 # one argument a word
	runpar $args
	expect_status 1
	expect_out "$usage"
	expect_quiet
	expect_lookups
	expect_files list
done

# concurrent BLOCK...: a stand-in whose first lookup of each block waits
# (at most 5 s) until every one of these blocks has begun
concurrent() {
	mv "$T/bin/dig" "$T/bin/dig.std"
	cat >"$T/bin/dig" <<DIG
#!/bin/sh
case "\$3" in
*.0)
	: >"\$T/began.\$3"
	for _ in \$(seq 50); do
		[ \$(ls "\$T" | grep -c '^began\.') -ge $# ] && break
		sleep 0.1
	done
	;;
esac
exec "\$T/bin/dig.std" "\$@"
DIG
	chmod +x "$T/bin/dig"
}

pcase "usage with an empty ssh login"
list 10.1.2.0/24
runpar -S "" list
expect_status 1
expect_out "$usage"
expect_lookups
expect_files list

pcase "-S with n/: runs n jobs at once here, whatever -j says"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
concurrent 10.1.2 10.1.3 10.1.4
start=$SECONDS
runpar -j 1 -S 3/: list
expect_status 0
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)"
expect_quiet
[ $((SECONDS - start)) -lt 4 ] || fail "the three blocks did not run at once: $((SECONDS - start)) s"
expect_nothing_left

pcase "-j sets the jobs at once, here and for a login without n/"
list 10.1.2.0/24 10.1.3.0/24
concurrent 10.1.2 10.1.3
start=$SECONDS
runpar -j 2 -S : list
expect_status 0
expect_quiet
[ $((SECONDS - start)) -lt 4 ] || fail "the two blocks did not run at once: $((SECONDS - start)) s"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt

pcase "a sweep killed by a signal is a failed job: status 3"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
mv "$T/bin/dig" "$T/bin/dig.std"
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
# the tool is the parent of the shell that runs this
[ "$3" = 10.1.3.2 ] && kill -KILL "$(cut -d' ' -f4 /proc/$PPID/stat)"
exec "$T/bin/dig.std" "$@"
DIG
chmod +x "$T/bin/dig"
ulimit -c 0
runpar -j 2 list
expect_status 3
expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)"
expect_files list 010.001.002.0-24-inaddr.txt 010.001.004.0-24-inaddr.txt
grep -q '^ptr-block-sweep-parallel: ' "$T/err" || fail "no word on standard error"
expect_nothing_left

pcase "Ctrl-C ends the run by SIGINT, with no job left"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
DIGWAIT=10.1.3.5 signalled INT group -j 1 list
[ "$how" = "signal 2" ] || fail "the script ended by $how, not by SIGINT"
expect_nothing_left
# the block swept whole is kept and printed; the one cut short is not
expect_out "$(ready 10.1.2 1)"
expect_files list 010.001.002.0-24-inaddr.txt
answers 10.1.2 0 255 >"$T/want"
cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "010.001.002.0-24-inaddr.txt differs"
[ "$(grep -v interrupted "$T/dig.log")" = "$(printf '+short -x %s\n' $(hosts 256 10.1.2) $(hosts 6 10.1.3))" ] ||
	fail "lookups: $(tail -3 "$T/dig.log" | tr '\n' ' ')"

pcase "Ctrl-C with several jobs at once"
list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24 10.1.5.0/24
DIGWAIT=10.1.3.5 signalled INT group -j 4 list
[ "$how" = "signal 2" ] || fail "the script ended by $how, not by SIGINT"
expect_nothing_left
[ -e 010.001.003.0-24-inaddr.txt ] && fail "the block cut short left its result file"

pcase "SIGTERM to the script alone ends every job, then the script by SIGTERM"
list 10.1.2.0/24 10.1.3.0/24
DIGWAIT=10.1.2.9 signalled TERM script -j 2 list
[ "$how" = "signal 15" ] || fail "the script ended by $how, not by SIGTERM"
expect_nothing_left
[ -e 010.001.002.0-24-inaddr.txt ] && fail "the block cut short left its result file"

finish
