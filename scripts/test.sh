#!/usr/bin/env bash
# Builds everything and runs every test: layout check, unit tests (also under AddressSanitizer
# and UndefinedBehaviorSanitizer), the network lab against the native program, and the
# Windows executables, whose behaviour is proven in the same lab under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# wine32:i386, qemu-system-x86, busybox-static and cpio: the i686 executable runs under
# 32-bit Wine in an emulated machine (tests/vm), as this machine cannot run 32-bit code.
packages=(cmake ninja-build g++ libgtest-dev clang-format iproute2 strace valgrind file
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine32:i386 qemu-system-x86
          busybox-static cpio)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if ((EUID == 0)); then
    export DEBIAN_FRONTEND=noninteractive
    [[ " $(dpkg --print-foreign-architectures | tr '\n' ' ') " == *" i386 "* ]] ||
      dpkg --add-architecture i386
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=$(nproc)

clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h')

cmake -S . -B build -G Ninja -DPROBE_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE measure
# The measurements alone, with what they found shown also when it is within the goals.
ctest --test-dir build --output-on-failure -V -L measure

cmake -S . -B build-sanitize -G Ninja -DPROBE_WERROR=ON -DPROBE_WINDOWS=OFF \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|lab'
