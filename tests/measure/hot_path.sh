#!/usr/bin/env bash
# Measures what one reply costs the program: system calls (exactly one receive and one write
# per reply, the probe sent before the first receive) and heap allocations (none per reply).
# Counts, not timings. Runs in a loopback-only network namespace of its own, so nothing leaves
# the machine.
set -euo pipefail

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $1 (under CI a skip is a failure)"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}

if [[ ${1:-} != --inside ]]; then
  ((EUID == 0)) || skip "needs root for a private network namespace"
  for tool in unshare ip strace valgrind; do
    command -v "$tool" >/dev/null || skip "needs $tool"
  done
  exec unshare -n -- "$0" --inside "$@"
fi
prog=$2

ip link set lo up
tmp=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Waits, bounded, until the command's condition holds.
await() {
  local what=$1
  shift
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.05
  done
  fail "timed out waiting for $what"
}

bound() { grep -qi ':D432 ' /proc/net/udp6 /proc/net/udp; }
lines_at_least() { (($(wc -l <"$tmp/out") >= $1)); }
ended() { ! kill -0 "$pid" 2>/dev/null; }

# Runs the program under the given wrapper with `count` replies, then ends it with a datagram
# that is too long.
run() {
  local count=$1
  shift
  "$@" "$prog" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  await "the socket" bound
  for i in $(seq "$count"); do
    printf 'reply %d' "$i" >/dev/udp/127.0.0.1/54322
    await "line $i" lines_at_least "$i"
  done
  head -c 300 /dev/zero >/dev/udp/127.0.0.1/54322
  await "the end of the run" ended
  wait "$pid" || fail "exit status $?"
  pid=
  grep -q '^read udp .*Message too long$' "$tmp/out" || fail "no error line: $(tail -n1 "$tmp/out")"
}

replies=50
run "$replies" strace -f -qq -o "$tmp/trace" -e trace=%network,%file,%desc
calls=$(sed -n '/sendto(.*"hello", 5/,$p' "$tmp/trace" | grep -oE '^[0-9]+ +[a-z0-9_]+\([0-9]*' |
  awk '{print $2}' | sort | uniq -c | awk '{printf "%s=%s ", $2, $1}')
# Besides the probe itself and the close at the end: one receive and one write per reply, and
# one more of each for the failed receive and its error line.
sock=$(grep -oE 'sendto\([0-9]+, "hello"' "$tmp/trace" | grep -oE '[0-9]+')
want="close($sock=1 recvmsg($sock=$((replies + 1)) sendto($sock=1 write(1=$((replies + 1)) "
[[ "$calls" == "$want" ]] || fail "calls after the probe: '$calls', want '$want'"
first=$(grep -nE ' (sendto|recvmsg)\(' "$tmp/trace" | head -n1)
[[ $first == *sendto* ]] || fail "a receive began before the probe was sent: $first"
echo "per reply: one recvmsg and one write ($replies replies)"

heap() {
  run "$1" valgrind -q --log-file="$tmp/vg" --trace-children=no --leak-check=no \
    --show-error-list=no --xtree-memory=none -v
  grep -oE 'total heap usage: [0-9,]+ allocs' "$tmp/vg"
}
few=$(heap 1)
many=$(heap "$replies")
[[ "$few" == "$many" ]] || fail "heap allocations grow with replies: 1 reply: $few; $replies: $many"
echo "heap: $few with 1 reply and with $replies"
