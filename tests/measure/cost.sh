#!/usr/bin/env bash
# What the program costs against the yardstick, a C program doing the same run (yardstick.c),
# as three ratios with a goal each:
#   start-up    user-space instructions up to the first receive, the loader's and the C
#               library's included (callgrind);
#   per reply   user-space instructions per reply: the difference between a run with no reply
#               and one with many, divided by their number (callgrind);
#   peak RSS    the run's peak resident set, as the kernel counts it, natively (the least of a
#               few runs).
# Instructions are counted, never timed: counts are the same on every run, times are not.
#
#   cost.sh PROGRAM YARDSTICK DRIVER
set -u
here=$(dirname "$0")
source "$here/common.sh" || { echo "FAIL: cannot read $here/common.sh"; exit 1; }
needs=(valgrind awk sed)
enter_private_namespaces "$@"
prog=$1
yardstick=$2
driver=$3

replies=100
start_goal=1.2
reply_goal=1.25
rss_goal=1.2

# The total of a callgrind profile file.
instructions() {
  local total
  total=$(sed -n 's/^summary: \([0-9]*\)$/\1/p' "$1") && [[ -n $total ]] || {
    echo "no instruction count in $1"
    return 1
  }
  echo "$total"
}

# Prints "start-up per-reply" instructions for one command.
count() {
  local name=$1 cmd=$2 out="$tmp/cg.$1" result
  result=$(drive 0 valgrind --tool=callgrind --callgrind-out-file="$out.0" --dump-before=recvmsg \
    --log-file="$tmp/vg.$name.0" -- "$cmd") || {
    echo "$result"
    return 1
  }
  # Dumped on entering the first receive: part 1 is the start-up, the last part the rest.
  [[ -f $out.0.1 ]] || {
    echo "$name never entered recvmsg under callgrind"
    return 1
  }
  result=$(drive "$replies" valgrind --tool=callgrind --callgrind-out-file="$out.n" \
    --log-file="$tmp/vg.$name.n" -- "$cmd") || {
    echo "$result"
    return 1
  }
  local start rest many
  start=$(instructions "$out.0.1") || { echo "$start"; return 1; }
  rest=$(instructions "$out.0") || { echo "$rest"; return 1; }
  many=$(instructions "$out.n") || { echo "$many"; return 1; }
  echo "$start $(((many - start - rest) * 10 / replies))"
}

# The peak resident set of a native run of 10 replies, in KiB. A run now and then maps a few
# dozen pages fewer, when the kernel skips pages of the C library that are busy in its page
# cache as it maps the ones around a fault; the median of five runs is the usual figure.
peak_rss() {
  local result
  result=$(drive 10 "$1") || {
    echo "$result"
    return 1
  }
  result=${result#maxrss_kb=}
  [[ $result =~ ^[0-9]+$ ]] || {
    echo "no peak resident set from the driver: $result"
    return 1
  }
  echo "$result"
}

median() { printf "%s\n" "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

ours=$(count program "$prog") || fail "$ours"
theirs=$(count yardstick "$yardstick") || fail "$theirs"
our_runs=() their_runs=()
for _ in 1 2 3 4 5; do
  one=$(peak_rss "$prog") || fail "$one"
  our_runs+=("$one")
  one=$(peak_rss "$yardstick") || fail "$one"
  their_runs+=("$one")
done
our_rss=$(median "${our_runs[@]}")
their_rss=$(median "${their_runs[@]}")
echo "peak RSS of five runs each, KiB: program ${our_runs[*]}; yardstick ${their_runs[*]}"
read -r our_start our_reply10 <<<"$ours"
read -r their_start their_reply10 <<<"$theirs"

# One line per ratio, then one line naming every ratio past its goal.
awk -v os="$our_start" -v ts="$their_start" -v orp="$our_reply10" -v trp="$their_reply10" \
  -v orss="$our_rss" -v trss="$their_rss" -v sg="$start_goal" -v rg="$reply_goal" \
  -v mg="$rss_goal" -v replies="$replies" '
  function check(what, ours, theirs, unit, goal,   ratio) {
    ratio = ours / theirs
    printf "%s: %s %s, yardstick %s: %.2fx (goal %sx)\n", what, ours, unit, theirs, ratio, goal
    if (ratio > goal + 0) past = past sprintf("%s%s %.2fx > %sx (%s vs %s %s)",
                                              past == "" ? "" : "; ", what, ratio, goal,
                                              ours, theirs, unit)
  }
  BEGIN {
    check("start-up", os, ts, "instructions", sg)
    check("per reply", sprintf("%.1f", orp / 10), sprintf("%.1f", trp / 10),
          "instructions (" replies " replies)", rg)
    check("peak RSS", orss, trss, "KiB", mg)
    if (past != "") { print "FAIL: past its goal: " past; exit 1 }
  }' || exit 1
