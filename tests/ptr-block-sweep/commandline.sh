# The command line, opening and reading the list, and the end of a run.
# shellcheck disable=SC2046 # hosts and the loops give one address or line a word, each an argument
. "$(dirname "$0")/../common/lib.sh"

usage=$(printf '%-77s\\n' "Error:" "There must one argument." " ptr-block-sweep iiiii" "" "   iiiii is the name of the input file.")

for args in "" "a b" "a b c"; do
	newcase "usage with arguments '$args'"
	list 10.1.2.0/24
	# shellcheck disable=SC2086 # one argument a word
	runtool $args
	expect_status 1
	expect_out "$usage"
	expect_quiet
	expect_lookups
	expect_files list
done

newcase "a list that cannot be opened"
runtool "no such list"
expect_status 1
expect_out "Can't open no such list input file.\n"
expect_quiet
expect_files

newcase "a directory opens but cannot be read"
mkdir adir
runtool adir
expect_status 1
expect_out "Can't read adir input file.\n"
expect_quiet
expect_files adir

newcase "an empty list"
: >list
runtool list
expect_status 0
expect_out ""
expect_quiet
expect_files list

newcase "a list with no empty line ends silently after its last block"
list 10.1.2.0/24 10.1.3.0/24
runtool list
expect_status 0
expect_out "Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\nReady to perform 256 inverse address lookups for 10.1.3.0/24  linecount=2\n"
expect_quiet
expect_lookups $(hosts 256 10.1.2) $(hosts 256 10.1.3)
expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt

newcase "a last line without a newline is a line"
printf '\n10.1.2.0/24' >list
DIGFAIL=10.1.2.1=1 runtool list
expect_status 2
expect_out "Last line reached.  0 prefix lines found \nReady to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\nLookups for 10.1.2.0/24 stopped at 10.1.2.1: exit status 1.\n"
expect_lookups 10.1.2.0 10.1.2.1

newcase "a last line without a newline is parsed within its length"
printf '10.1.2.0/2' >list
runtool list
expect_status 1
expect_out "Expecting \"24\" after first first '/'. Exiting. p = 10 string = 10.1.2.0/2\n"
expect_lookups

newcase "the summary at every empty line, lines after it handled as usual"
list "" 10.1.2.0/24 "" "" 10.1.3.0/24 ""
DIGFAIL="10.1.2.0=1 10.1.3.0=1" runtool list
expect_status 2
expect_out "Last line reached.  0 prefix lines found \nReady to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\nLookups for 10.1.2.0/24 stopped at 10.1.2.0: exit status 1.\nLast line reached.  1 prefix lines found \nLast line reached.  1 prefix lines found \nReady to perform 256 inverse address lookups for 10.1.3.0/24  linecount=2\nLookups for 10.1.3.0/24 stopped at 10.1.3.0: exit status 1.\nLast line reached.  2 prefix lines found \n"
expect_lookups 10.1.2.0 10.1.3.0

newcase "a bad line ends the run, the blocks before it stay"
list 10.1.2.0/24 "" 10.1.2.1/24 10.1.3.0/24
DIGSILENT="$(hosts 256 10.1.2 | sed 1d)" runtool list
expect_status 1
expect_out "Ready to perform 256 inverse address lookups for 10.1.2.0/24  linecount=1\nLast line reached.  1 prefix lines found \nExpecting at least one zero before the slash. Exiting. p = 12 string = 10.1.2.1/24\n\n"
expect_lookups $(hosts 256 10.1.2)
expect_files list 010.001.002.0-24-inaddr.txt
[ "$(cat 010.001.002.0-24-inaddr.txt)" = name-for-10.1.2.0. ] || fail "result file: $(head -c 200 010.001.002.0-24-inaddr.txt)"

casename="the whole test"
expect_alone
finish
