#!/usr/bin/env bash
# Builds everything and runs every test: the Linux program with its unit and
# end-to-end tests; the Windows programs (the shipped 32-bit Vorlane.exe and
# its x86_64 twin, whose tests run under Wine; VORLANE_WINDOWS=0 leaves them
# out); the release archives (tools/package.sh), unpacked and run from there;
# the Linux unit tests under ThreadSanitizer and under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs"
}

echo "== Linux build and tests"
build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_BENCH=ON
ctest --test-dir build/release -j "$jobs" --timeout 600

if [ "${VORLANE_WINDOWS:-1}" = 1 ]; then
  echo "== Windows: the shipped 32-bit Vorlane.exe (build/win32/Vorlane.exe)"
  build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF
  bash tests/win32/check_pe.sh build/win32/Vorlane.exe i686-w64-mingw32-objdump pe32

  echo "== Windows: the x86_64 twin and its tests under Wine"
  # This machine runs no 32-bit programs; the twin is built from the same
  # sources and carries the tests. The settings reader is compared with the
  # Linux build's.
  build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_LINUX_BUILD="$root/build/release"
  # Each Wine prefix brings its own X display (tests/win32/wine.sh). Wine
  # under load now and then fails to start a program at all (the test then
  # has no output whatever); such a test is run once more, and a test that
  # fails twice fails the run.
  ctest --test-dir build/win64 -j "$jobs" --timeout 600 --repeat until-pass:2
fi

echo "== Release archives: built, unpacked, looked at and run"
# The Windows twin runs from its archive under Wine in build/win64's prefix.
bash tools/package.sh
if [ "${VORLANE_WINDOWS:-1}" = 1 ]; then
  bash tests/package/archives.sh build/packages build/win64
else
  bash tests/package/archives.sh build/packages
fi

echo "== ThreadSanitizer"
build tsan -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -j "$jobs" -LE e2e --timeout 900

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build asan -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=address
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build/asan -j "$jobs" -LE e2e --timeout 900

echo "== Fuzz targets (libFuzzer with AddressSanitizer + UndefinedBehaviorSanitizer)"
# Each target for a short fixed time from its seed corpus; what it finds on
# the way goes into a scratch folder, never into the corpus in the tree.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_SANITIZE=address -DVORLANE_FUZZ=ON >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs" --target fuzz_profile fuzz_interval
for target in profile interval; do
  work=$(mktemp -d)
  if ! "$root/build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="${VORLANE_FUZZ_SECONDS:-30}" \
      -timeout=10 -max_len=4096 -artifact_prefix="$work/" "$work" "$root/tests/fuzz/corpus/$target" \
      >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    echo "fuzz target $target failed; its input is kept in $work"
    exit 1
  fi
  tail -n 1 "$work/log"
  rm -rf "$work"
done

echo "== All tests passed"
