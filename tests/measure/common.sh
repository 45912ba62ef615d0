# Sourced by the measurement scripts. The program broadcasts when it starts, so it only ever
# runs here in private namespaces: a network namespace with nothing but loopback, and a PID
# namespace whose first process is the script itself. When the script ends, however it ends,
# the kernel kills every process left in that PID namespace; the script also kills them on its
# way out, so nothing it started outlives it.
#
# No `set -e`: every step that can fail is checked where it runs and says why in one line.
set -u -o pipefail

fail() {
  echo "FAIL: $*"
  exit 1
}

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $1 (under CI a skip is a failure)"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}

# Runs the calling script again, with the arguments given here, as the first process of its
# own namespaces, and returns there with loopback up and $tmp made. `needs` lists the tools
# the script runs besides unshare and ip.
enter_private_namespaces() {
  if [[ -z ${PROBE_MEASURE_HOST_NETNS:-} ]]; then
    ((EUID == 0)) || skip "needs root for private network and PID namespaces"
    local tool
    for tool in unshare ip stat "${needs[@]}"; do
      command -v "$tool" >/dev/null || skip "needs $tool"
    done
    local netns
    netns=$(stat -L -c %i /proc/self/ns/net) || fail "cannot read this machine's network namespace"
    PROBE_MEASURE_HOST_NETNS=$netns exec unshare --net --pid --fork --kill-child --mount-proc \
      -- "$BASH" "$0" "$@"
    fail "cannot enter private namespaces with unshare"
  fi

  (($$ == 1)) || fail "not the first process of a private PID namespace (pid $$)"
  local netns
  netns=$(stat -L -c %i /proc/self/ns/net) || fail "cannot read the private network namespace"
  [[ $netns != "$PROBE_MEASURE_HOST_NETNS" ]] ||
    fail "refusing to run in this machine's network namespace"
  ip link set lo up || fail "cannot bring loopback up in the private namespace"
  local links
  links=$(ip -o link show) || fail "cannot list the private namespace's interfaces"
  [[ $links == "1: lo:"* && $links != *$'\n'* ]] ||
    fail "the namespace has interfaces besides lo: $links"

  tmp=$(mktemp -d) || fail "cannot make a temporary directory"
  trap end_everything EXIT
}

# Only the first process of a PID namespace may do this: kill(-1) reaches every other process
# in the namespace, and nothing outside it.
end_everything() {
  if (($$ == 1)); then
    kill -KILL -1 2>/dev/null
    wait 2>/dev/null
  fi
  rm -rf "$tmp"
}

# One run of a command driven through `count` replies and a datagram too long for it (see
# drive.c), every wait bounded by PROBE_MEASURE_LIMIT seconds (120 unless set). Prints the
# driver's figures, or why the run failed and returns 1: call it as
#   result=$(drive N cmd...) || fail "$result"
drive() {
  local count=$1
  shift
  local result status why
  result=$("$driver" -n "$count" -t "${PROBE_MEASURE_LIMIT:-120}" -- "$@" 2>"$tmp/drive.err")
  status=$?
  if ((status != 0)); then
    why=$(tail -n 1 "$tmp/drive.err")
    echo "${why:-the driver ended with status $status, saying nothing} (run of $count replies: $*)"
    return 1
  fi
  echo "$result"
}
