# An interrupt ends the whole run at once, and every line printed before it
# has reached standard output.
. "$(dirname "$0")/lib.sh"

newcase "Ctrl-C during a lookup ends the run by SIGINT"
list 10.1.2.0/24 10.1.3.0/24
DIGWAIT=10.1.2.5 ingroup list
[ "$how" = "signal 2" ] || fail "the tool ended by $how, not by SIGINT"
expect_out "Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\n"
expect_quiet
# the stand-in saw the interrupt and exited 0, as dig does; nothing ran after it
printf '+short -x 10.1.2.%d\n' 0 1 2 3 4 5 >"$T/want"
echo interrupted >>"$T/want"
cmp -s "$T/want" "$T/dig.log" || fail "lookups: $(tr "\n" " " <"$T/dig.log" | head -c 300)"
printf 'name-for-10.1.2.%d.\n' 0 1 2 3 4 >"$T/want"
cmp -s "$T/want" 010.001.002.0-24-inaddr.txt || fail "result file: $(cat 010.001.002.0-24-inaddr.txt)"
expect_files list 010.001.002.0-24-inaddr.txt

newcase "a shell ended by SIGQUIT ends the tool by SIGQUIT"
list 10.1.2.0/24
cat >"$T/bin/dig" <<'DIG'
#!/bin/sh
printf '%s\n' "$*" >>"$T/dig.log"
[ "$3" = 10.1.2.2 ] && kill -QUIT $PPID
exit 0
DIG
ulimit -c 0
ingroup list
[ "$how" = "signal 3" ] || fail "the tool ended by $how, not by SIGQUIT"
expect_lookups 10.1.2.0 10.1.2.1 10.1.2.2

newcase "each line is out before the next lookup starts"
list 10.1.2.0/24 "" 10.1.3.0/24
DIGFAIL=10.1.2.7=1 DIGSNAP="10.1.2.0 10.1.3.0" runtool list
expect_status 2
printf 'Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\n' >"$T/want"
cmp -s "$T/want" "$T/snap.10.1.2.0" || fail "at the first lookup standard output held: $(cat "$T/snap.10.1.2.0")"
printf 'Lookups for 10.1.2.0/24 stopped at 10.1.2.7: exit status 1.\nLast line reached.  1 prefix lines found \nReady to perform 256 inverse address lookups for 10.1.3.0/24  linecount=2\n' >>"$T/want"
cmp -s "$T/want" "$T/snap.10.1.3.0" || fail "at the second block's first lookup standard output held: $(cat "$T/snap.10.1.3.0")"

finish
