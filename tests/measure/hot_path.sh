#!/usr/bin/env bash
# What one reply costs the program in calls to the system and the heap, counted, not timed:
#   - after the probe, exactly one receive and one write per line, then the close and the
#     exit: two system calls per reply, and nothing before the probe is a receive;
#   - no heap allocation that grows with the replies.
#
#   hot_path.sh PROGRAM DRIVER
set -u
here=$(dirname "$0")
source "$here/common.sh" || { echo "FAIL: cannot read $here/common.sh"; exit 1; }
needs=(strace valgrind awk)
enter_private_namespaces "$@"
prog=$1
driver=$2

replies=50
failed=0
# A check that fails says so and lets the others run.
flunk() {
  echo "FAIL: $*"
  failed=1
}

result=$(drive "$replies" strace -qq -o "$tmp/trace" -- "$prog") || fail "$result"

# The calls after the probe, one per line as "name(first argument", checked in order. Before
# it, nothing may receive.
if verdict=$(awk -v replies="$replies" '
  function want(call) { return call == expected[n] }
  BEGIN { sent = 0; n = 0 }
  !sent && /^recv[a-z]*\(/ { print "a receive began before the probe was sent: " $0; bad = 1; exit }
  !sent && /^sendto\([0-9]+, "hello", 5,/ {
    sent = 1
    sock = substr($0, 8, index($0, ",") - 8)
    for (i = 1; i <= replies + 1; ++i) {
      expected[2 * i - 1] = "recvmsg(" sock
      expected[2 * i] = "write(1"
    }
    expected[2 * replies + 3] = "close(" sock
    expected[2 * replies + 4] = "exit_group(0"
    total = 2 * replies + 4
    next
  }
  sent {
    call = $0
    sub(/[,)].*/, "", call)
    ++n
    if (n > total || call != expected[n]) {
      printf "system call %d after the probe is %s where %s was due: %s\n", n, call,
             (n > total ? "nothing more" : expected[n]), $0
      bad = 1
      exit
    }
  }
  END {
    if (bad) exit 1
    if (!sent) { print "no probe (sendto of \"hello\") in the trace"; exit 1 }
    if (n < total) { printf "only %d system calls after the probe, %d due\n", n, total; exit 1 }
    printf "after the probe: %d x (recvmsg, write), close, exit_group\n", replies + 1
  }' "$tmp/trace"); then
  echo "$verdict: two system calls per reply"
else
  flunk "$verdict"
fi

# The heap as valgrind counts it, for one reply and for many.
heap() {
  local result
  result=$(drive "$1" valgrind -q -v --log-file="$tmp/vg.$1" --leak-check=no \
    --show-error-list=no -- "$prog") || {
    echo "$result"
    return 1
  }
  sed -n 's/.*total heap usage: \([0-9,]* allocs\).*/\1/p' "$tmp/vg.$1"
}
few=$(heap 1) || fail "$few"
many=$(heap "$replies") || fail "$many"
[[ -n $few ]] || fail "no heap summary in valgrind's log: $(tail -n 1 "$tmp/vg.1")"
if [[ $few == "$many" ]]; then
  echo "heap: $few with 1 reply and with $replies"
else
  flunk "heap allocations grow with replies: 1 reply: $few; $replies: $many"
fi
exit "$failed"
