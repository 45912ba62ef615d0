#!/usr/bin/env bash
# The native program needs the C library alone at run time: nothing of the C++ runtime
# (libstdc++, libgcc_s) or libm for the loader to find and bind at every start. Reads the
# dynamic section; the program is never run.
#
#   libraries.sh PROGRAM
set -u -o pipefail
prog=$1

fail() {
  echo "FAIL: $*"
  exit 1
}

command -v readelf >/dev/null || {
  [[ ${CI:-} == true ]] && fail "needs readelf (under CI a skip is a failure)"
  echo "SKIP: needs readelf"
  exit 77
}
dynamic=$(readelf -d "$prog") || fail "readelf cannot read $prog"
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" | tr '\n' ' ')
needed=${needed% }
[[ $needed == libc.so.6 ]] || fail "the program needs '$needed', want 'libc.so.6' alone"
echo "needed at run time: $needed"
