# ptr-block-sweep-nightly reads how its sweep ended from the sweep's
# status file and exit status alone: never from the words the sweep
# prints, and a status file that is not of its one strict form is taken
# for none, the run then counted from what the runner finds on disk.
. "$(dirname "$0")/../common/lib.sh"
. "$(dirname "$0")/nightly-lib.sh"

# The sweep is the real ptr-block-sweep-parallel, under a wrapper that,
# once it has ended, runs the bash commands of $T/edit in the run's
# directory (f the status file, when the runner names one first) and ends
# with the status in $T/exit, if there is one, else the sweep's.  The
# list's second block stops at 10.1.3.17: the sweep's status is 2, one
# block stopped, and both blocks' result files are there.  Each row: a
# name, the edit, the exit status, and the runner's last line from after
# "run RUN failed" up to "; it stays" (LIST the list).
while IFS='|' read -r name edit exit says; do
	scase "the sweep's word on its end: $name"
	printf '10.1.%d.0/24\n' 2 3 >"$T/etc/prefixes"
	zone1
	cat >"$T/bin/ptr-block-sweep-parallel" <<PARALLEL
#!/bin/bash
"$PBSP" "\$@"
s=\$?
f=\$T/none
[ "\$1" = --status-file ] && f=\$2
. "\$T/edit"
[ -s "\$T/exit" ] && s=\$(cat "\$T/exit")
exit "\$s"
PARALLEL
	chmod +x "$T/bin/ptr-block-sweep-parallel"
	printf '%s\n' "$edit" >"$T/edit"
	printf '%s' "$exit" >"$T/exit"
	DIGFAIL=10.1.3.17=9 nightly
	expect_status "${exit:-2}"
	expect_out ""
	cut=$(lastrun)
	want="run ${cut%.part} failed${says//LIST/$T/etc/prefixes}; it stays in $T/state/runs/$cut, latest stays unset"
	[ "$(tail -n 1 "$T/err")" = "$want" ] || fail "the last line: $(tail -n 1 "$T/err"), expected: $want"
done <<'ROWS'
the status file as the sweep wrote it|:||: 2 blocks, 3 names, 1 failed (status 2)
a summary line of other counts after the sweep's own|echo 'ptr-block-sweep-parallel: 2 blocks, 0 swept, 0 stopped, 9 failed, 0 left, 0 names found, 0.1 s' >&2||: 2 blocks, 3 names, 1 failed (status 2)
counts that do not add up|sed -i 's/^left=0$/left=1/' "$f"||: 2 blocks, 3 names, 0 failed (status 2)
a key that no status file has|echo extra=1 >>"$f"||: 2 blocks, 3 names, 0 failed (status 2)
two keys out of their order|sed -i '1{h;d};2G' "$f"||: 2 blocks, 3 names, 0 failed (status 2)
a number with a leading zero|sed -i 's/^stopped=1$/stopped=01/' "$f"||: 2 blocks, 3 names, 0 failed (status 2)
a status that is not the sweep's|sed -i 's/^status=2$/status=3/' "$f"||: 2 blocks, 3 names, 0 failed (status 2)
a cause for a status of 2|echo 'cause=no host left to sweep on' >>"$f"||: 2 blocks, 3 names, 0 failed (status 2)
a NUL byte at its end|printf '\0' >>"$f"||: 2 blocks, 3 names, 0 failed (status 2)
its last line without its newline|truncate -s -1 "$f"||: 2 blocks, 3 names, 0 failed (status 2)
a link to the file as the sweep wrote it|cp "$f" "$f.copy" && ln -sf "$f.copy" "$f"||: 2 blocks, 3 names, 0 failed (status 2)
none, the sweep killed outright|rm -f "$f" 010.001.003.0-24-inaddr.txt|137|: 1 blocks, 2 names, 1 failed (ptr-block-sweep-parallel was ended by SIGKILL, status 137)
the cause of an end at the sweep's checks|printf 'status=3\nblocks=2\nswept=0\nstopped=0\nfailed=0\nleft=2\nnames=0\nseconds=0.1\ncause=no host left to sweep on\n' >"$f"|3| before any block was swept: no host left to sweep on (ptr-block-sweep-parallel, status 3)
a signal before the list was judged|printf 'status=143\nblocks=0\nswept=0\nstopped=0\nfailed=0\nleft=0\nnames=0\nseconds=0.1\nsignal=TERM\n' >"$f"|143| before any block was swept: ptr-block-sweep-parallel was ended by SIGTERM (ptr-block-sweep-parallel, status 143)
a signal's status of another signal|printf 'status=143\nblocks=2\nswept=1\nstopped=1\nfailed=0\nleft=0\nnames=3\nseconds=0.1\nsignal=INT\n' >"$f"|143|: 2 blocks, 3 names, 0 failed (ptr-block-sweep-parallel was ended by SIGTERM, status 143)
a refused list|printf 'status=1\nblocks=0\nswept=0\nstopped=0\nfailed=0\nleft=0\nnames=0\nseconds=0.1\ncause=Expecting bbb in 0 to 255 range. Exiting.\nrefused=yes\n' >"$f"|1|: ptr-block-sweep refused the list LIST: Expecting bbb in 0 to 255 range. Exiting. (status 1)
an end of status 1, its cause escaped as the file has it|printf 'status=1\nblocks=0\nswept=0\nstopped=0\nfailed=0\nleft=0\nnames=0\nseconds=0.1\ncause=write error: No space\\033left\n' >"$f"|1|: write error: No space\033left (ptr-block-sweep-parallel, status 1)
an end of status 1 without a status file|rm -f "$f"|1|: ptr-block-sweep-parallel gave no reason (ptr-block-sweep-parallel, status 1)
ROWS

finish
