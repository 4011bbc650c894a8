# ptr-block-sweep-parallel among hostile names, with the stand-in dig:
# links and FIFOs at the names of the run directory and at the script's
# own names in the current directory, before a run and before a --resume,
# and a run directory renamed away while the run goes on, with a directory
# of planted records, blocks and code put in its place.  No link is
# followed, no FIFO holds the run, nothing outside the run changes, and
# the result files are the run's own sweep.
# shellcheck disable=SC2046 # hosts gives one address a line, each an argument
# shellcheck disable=SC2119 # expect_lookups with no argument: no lookup at all
# shellcheck disable=SC2015 # A && B || fail: it fails when either does
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/../common/parallel-lib.sh"

# elsewhere: $T/elsewhere, outside the run, which the planted links point
# into: a file for each record's name, holding what the record held or a
# line a record could hold, and "blk", a block's directory as a job
# leaves it (its status and a result of one name), and "empty", a
# directory with nothing in it
elsewhere() {
	local e=$T/elsewhere
	mkdir -p "$e/blk/out" "$e/empty"
	printf '0\t:\n' >"$e/blk/status"
	echo planted. >"$e/blk/out/010.001.002.0-24-inaddr.txt"
	echo 1 >"$e/blk/pid"
	printf '1\t0\t1\t:\n' >"$e/done"
	printf '1\n' >"$e/placing"
	echo planted. >"$e/result"
	printf '0\t:\n' >"$e/status"
	echo 1 >"$e/pid"
	for f in options id blocks remotes todo joblog progress hosts; do
		if [ -f "$rundir/$f" ]; then cp "$rundir/$f" "$e/$f"; else echo keep >"$e/$f"; fi
	done
}

# outside: what is outside the run: every file under $T/elsewhere, its
# type, mode, size, time and contents
outside() {
	(cd "$T/elsewhere" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort)
}

# plantat KIND PATH: PATH (in the current directory) becomes a link into
# $T/elsewhere (KIND=link: to blk for a block's directory, to blk/out for
# its out, to the file of its own name otherwise; plantto names another)
# or a FIFO (KIND=fifo)
plantat() {
	local to=${plantto:-}
	rm -rf "$2"
	mkdir -p "$(dirname "$2")"
	case $1 in
	fifo) mkfifo "$2" ;;
	link)
		case $to:$2 in
		?*:*) ;;
		*:"$rundir"/[1-9]) to=blk ;;
		*:"$rundir"/*/out) to=blk/out ;;
		*:*-inaddr.txt) to=result ;;
		*:"$record") to=hosts ;;
		*) to=$(basename "$2") ;;
		esac
		ln -s "$T/elsewhere/$to" "$2"
		;;
	esac
}

# boundedpar ARG...: runpar, ended with SIGTERM after two minutes (then
# with SIGKILL): a FIFO opened for reading, or for writing with no reader,
# holds a run for good; rc is then 124 or 137
boundedpar() {
	TMPDIR=$T/tmp PATH="$T/bin:$PATH" timeout -k 10 120 "$PBSP" "$@" >"$T/out" 2>"$T/err"
	rc=$?
}

# unfinished: the list's run cut short by SIGTERM, its first block under
# way (held at host 5), its second finished and in place
unfinished() {
	DIGWAIT=10.1.2.5 WAITFOR="$T/waiting $T/run/010.001.003.0-24-inaddr.txt" signalled TERM script -j 2 list
	[ "$how" = "signal 15" ] || fail "the first run ended by $how, not by SIGTERM"
	: >"$T/dig.log"
}

# expect_asked BLOCK...: the lookups were those of these blocks, each
# host once, in any order (the jobs run at once)
expect_asked() {
	local b
	[ "$(for b in "$@"; do hosts 256 "$b"; done | sed 's/^/+short -x /' | sort)" = "$(sort "$T/dig.log")" ] ||
		fail "lookups: $(sort "$T/dig.log" | uniq | head -c 200 | tr '\n' ' ')..., expected those of $*"
}

# A link or a FIFO at each of the names that a run keeps in its run
# directory, and at those it makes in the current directory, before a run
# (which starts afresh: what is there goes, unread) and before a --resume
# (whose records are taken only as the regular files the script writes).
# No link is followed, no FIFO is opened, nothing outside the run changes.
# Each row: the run (fresh, or resume of a run whose second block ended),
# what is planted (link, fifo or both in turn), the name, what else is put
# beside it (bash), and the outcome: "swept BLOCKS" (status 0, those
# blocks' lookups, the sequential run's result files), "refused WHY"
# (status 3, the line that names the record, %s its name; no lookup, the
# run kept) or "mismatch" (status 1, the list is not the run's; no lookup,
# the run kept).
while IFS='|' read -r run kinds name beside outcome; do
	for kind in $kinds; do
		pcase "a $kind at $name before a ${run/fresh/fresh run}"
		list 10.1.2.0/24 10.1.3.0/24
		sequential "$T/run/list"
		opts=()
		if [ "$run" = resume ]; then
			unfinished
			opts=(--resume)
		else
			mkdir -m 700 "$rundir"
		fi
		elsewhere
		plantto=
		eval "$beside"
		plantat "$kind" "$name"
		outside >"$T/outside"
		boundedpar -j 2 --progress "${opts[@]}" list
		read -r what which <<<"$outcome"
		case $what in
		swept)
			# a FIFO left there would hold the checks that read it
			if [ -p "$name" ] || [ -L "$name" ]; then
				fail "$name is still the $kind planted there"
				rm -f "$name"
			fi
			expect_status 0
			out=
			for b in $which; do out+=$(ready "$b" 1); done
			expect_out "$out"
			# shellcheck disable=SC2086 # one block a word
			expect_asked $which
			grep -q '2 blocks, 2 swept, 0 stopped, 0 failed, 0 left, 512 names found, [0-9.]* s$' "$T/err" ||
				fail "standard error: $(tail -c 300 "$T/err" | tr '\r\n' '||')"
			expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :"
			cat "$T/seq.dig.log" >"$T/dig.log"
			expect_as_sequential
			expect_files list 010.001.002.0-24-inaddr.txt 010.001.003.0-24-inaddr.txt "$record"
			;;
		*)
			if [ "$what" = mismatch ]; then
				expect_status 1
				expect_errlines "ptr-block-sweep-parallel: list does not match the unfinished run in $rundir (without --resume a run starts afresh)"
			else
				expect_status 3
				expect_errlines "ptr-block-sweep-parallel: the unfinished run in $T/run/$rundir cannot be resumed: ${which/\%s/$(basename "$name")}"
			fi
			expect_out ""
			expect_lookups
			expect_files list 010.001.003.0-24-inaddr.txt "$record" "$rundir"
			;;
		esac
		[ "$(outside)" = "$(cat "$T/outside")" ] ||
			fail "outside the run: $(diff "$T/outside" <(outside) | head -6 | tr '\n' ' ')"
		expect_nothing_left
	done
done <<'EOF2'
fresh|link fifo|ptr-block-sweep-parallel.run/options||swept 10.1.2 10.1.3
fresh|link fifo|ptr-block-sweep-parallel.run/done||swept 10.1.2 10.1.3
fresh|link fifo|ptr-block-sweep-parallel.run/1||swept 10.1.2 10.1.3
fresh|link fifo|ptr-block-sweep-parallel.run/1/status||swept 10.1.2 10.1.3
fresh|link fifo|ptr-block-sweep-parallel.run/1/out/010.001.002.0-24-inaddr.txt|mkdir -p "$rundir/1/out" && printf '0\t:\n' >"$rundir/1/status"|swept 10.1.2 10.1.3
fresh|link fifo|ptr-block-sweep-parallel.hosts||swept 10.1.2 10.1.3
fresh|link fifo|010.001.002.0-24-inaddr.txt||swept 10.1.2 10.1.3
resume|link fifo|ptr-block-sweep-parallel.run/options||refused its %s record is not one of this script's
resume|link fifo|ptr-block-sweep-parallel.run/id||refused its %s record is not one of this script's
resume|link|ptr-block-sweep-parallel.run/blocks||mismatch
resume|fifo|ptr-block-sweep-parallel.run/blocks||swept 10.1.2 10.1.3
resume|link fifo|ptr-block-sweep-parallel.run/done||refused line 1 of its %s record is not one of this script's
resume|link fifo|ptr-block-sweep-parallel.run/remotes||refused line 1 of its %s record is not one of this script's
resume|link fifo|ptr-block-sweep-parallel.run/placing||refused line 1 of its %s record is not one of this script's
resume|link fifo|ptr-block-sweep-parallel.run/1||swept 10.1.2
resume|link|ptr-block-sweep-parallel.run/1|plantto=empty|swept 10.1.2
resume|link fifo|ptr-block-sweep-parallel.run/todo||swept 10.1.2
resume|link fifo|ptr-block-sweep-parallel.run/joblog||swept 10.1.2
resume|link fifo|ptr-block-sweep-parallel.run/1/status|mkdir -p "$rundir/1/out" && echo planted. >"$rundir/1/out/010.001.002.0-24-inaddr.txt"|swept 10.1.2
resume|link|ptr-block-sweep-parallel.run/1/out|mkdir -p "$rundir/1" && printf '0\t:\n' >"$rundir/1/status"|swept 10.1.2
resume|link fifo|ptr-block-sweep-parallel.run/1/out/010.001.002.0-24-inaddr.txt|mkdir -p "$rundir/1/out" && printf '0\t:\n' >"$rundir/1/status"|swept 10.1.2
resume|link fifo|ptr-block-sweep-parallel.run/1/pid||swept 10.1.2
resume|link fifo|ptr-block-sweep-parallel.run/1/progress||swept 10.1.2
resume|link fifo|ptr-block-sweep-parallel.hosts||swept 10.1.2
resume|link fifo|010.001.002.0-24-inaddr.txt||swept 10.1.2
EOF2

# plantrun: run by the planter in the current directory: the run
# directory ($1) is renamed to "moved", and a directory put in its place
# that holds what the run's own could: its records, naming the first block
# finished and placed, that block's directory with a status and a result,
# links to the file $3 outside the run at the records the script writes,
# FIFOs at those it reads, and code in GNU parallel's cache under the
# engine's name ($2) that leaves planted.ran in the current directory
# shellcheck disable=SC2016 # expanded by the planter's shell
plantrun='mv "$1" moved && mkdir -m 755 "$1" && cd "$1" || exit 1
	d=$2/tmp/sshlogin/$(hostname) && mkdir -p "$d" 1/out 2/out || exit 1
	printf "system(\"id -u >>%s/planted.ran\"); *open3_setpgrp = \\&open3_setpgrp_internal; 1;\n" "$(dirname "$PWD")" >"$d/setpgrp_func"
	printf "1\t0\t10.1.2.0/24\t0\t010.001.002.0-24-inaddr.txt\n2\t0\t10.1.3.0/24\t0\t010.001.003.0-24-inaddr.txt\n" >blocks
	printf "records=0\n" >options && echo 0123456789ab >id && : >remotes && echo 1 >placing
	printf "1\t0\t1\t:\n" >done && printf "0\t:\n" >1/status && echo planted. >1/out/010.001.002.0-24-inaddr.txt
	mkfifo 2/status 2/pid 2/progress 2/out/010.001.003.0-24-inaddr.txt || exit 1
	for f in todo joblog hosts.new done.sorted 3; do ln -s "$3" "$f" || exit 1; done
	chmod -R a+rX .'

# The run directory renamed away while the run goes on, while its first
# block is under way (held at host 5) and before the others start, and in
# its place a directory of planted records, blocks, links, FIFOs and code
# (see plantrun), made by a member of the current directory's group (mode
# 2775, as a group's shared directory is) or by the user: the run goes on
# in its own directory, through its descriptor of it.  The code never
# runs, nothing planted is read or changed, no link is followed, nothing
# outside the run changes, the result files are the run's own sweep's, and
# its own directory is left empty under its new name.  Each row: who plants.
for who in "another user" "the user"; do
	pcase "a run directory renamed away during the run, and $who's planted in its place"
	if [ "$who" = "another user" ]; then
		seconduser
		nosecondusers && continue
		sharedrun
		planter=(asother)
	else
		planter=()
	fi
	list 10.1.2.0/24 10.1.3.0/24 10.1.4.0/24
	sequential "$T/run/list"
	mkdir "$T/elsewhere"
	echo keep >"$T/elsewhere/victim"
	outside >"$T/outside"
	DIGHOLD=10.1.2.5 TMPDIR=$T/tmp PATH="$T/bin:$PATH" "$PBSP" -j 1 list >"$T/out" 2>"$T/err" &
	pid=$!
	if awaitfile 60 "$T/waiting" "$T/err"; then
		engine=$(cd "$rundir" && echo engine.*)
		"${planter[@]}" sh -c "$plantrun" planter "$rundir" "$engine" "$T/elsewhere/victim" ||
			fail "the planter could not rename and plant"
	fi
	find "$rundir" -printf '%p %y %m %s %T@ %l\n' | sort >"$T/planted"
	: >"$T/go"
	wait "$pid"
	rc=$?
	[ -e planted.ran ] && fail "the planted code ran as $(head -n 1 planted.ran)"
	[ "$(find "$rundir" -printf '%p %y %m %s %T@ %l\n' | sort)" = "$(cat "$T/planted")" ] ||
		fail "the planted directory changed: $(diff "$T/planted" <(find "$rundir" -printf '%p %y %m %s %T@ %l\n' | sort) | head -5 | tr '\n' ' ')"
	[ "$(outside)" = "$(cat "$T/outside")" ] ||
		fail "outside the run: $(diff "$T/outside" <(outside) | head -6 | tr '\n' ' ')"
	expect_status 0
	expect_out "$(ready 10.1.2 1)$(ready 10.1.3 1)$(ready 10.1.4 1)"
	expect_summary "3 blocks, 3 swept, 0 stopped, 0 failed, 0 left, 768 names found"
	left=$(find moved -mindepth 1 -printf '%P ' 2>&1)
	[ -d moved ] && [ -z "$left" ] || fail "the run's own directory, renamed, holds: $left"
	rm -rf "$rundir" moved
	expect_as_sequential
	expect_record "10.1.2.0/24 0 :" "10.1.3.0/24 0 :" "10.1.4.0/24 0 :"
	expect_nothing_left
	dropseconduser
done

finish
