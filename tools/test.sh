#!/usr/bin/env bash
# Builds everything and runs every test: the Linux program with its unit and
# end-to-end tests; the Windows programs (the shipped 32-bit Vorlane.exe and
# its x86_64 twin, whose tests run under Wine; VORLANE_WINDOWS=0 leaves them
# out); the release archives (tools/package.sh), unpacked and run from there;
# the Linux unit tests under ThreadSanitizer and under
# AddressSanitizer + UndefinedBehaviorSanitizer; the fuzz targets.
#
# Every phase runs, whatever an earlier one did. The end is one table: each
# phase with its time, its tests passed and failed, and the names of those
# that failed; then a look for any process still running that the tests
# started. The command fails if any phase failed or anything was left.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh || exit 1

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Everything the tests start carries this run's mark in its environment, and
# their temporary files go under one folder of this run: the end's look for
# leftovers sees this run's processes only, never another's on the machine.
export VORLANE_TEST_RUN="$root.$$.$(date +%s)"
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-test.XXXXXX")
# Open to the unprivileged user that tests run as under root.
chmod 755 "$run_tmp"
results=$run_tmp/results  # one folder per phase: its junit files, its steps
mkdir -p "$results"
# A Wine start that had to be made twice (tests/win32/wine.sh) is named here.
export VORLANE_RESTARTS_FILE=$results/restarted.txt
: >"$VORLANE_RESTARTS_FILE"

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null &&
    cmake --build "$root/build/$dir" -j "$jobs"
}

# tests <build dir> <ctest args...>: the build's tests, counted in the
# phase's results; fails when one failed.
tests() {
  local dir=$1; shift
  ctest --test-dir "$root/build/$dir" -j "$jobs" --output-junit "$phase_results/$dir.xml" "$@"
}

# step NAME COMMAND...: one step that is not a ctest test, counted as one.
step() {
  local name=$1; shift
  if "$@"; then
    echo "pass $name" >>"$phase_results/steps"
  else
    echo "fail $name" >>"$phase_results/steps"
    return 1
  fi
}

# The Wine servers of the build's prefixes (tests/win32/wine.sh marks each
# with the file of its display), their displays and Wine's own processes,
# ended once a phase needs them no more: they would wait a minute for the
# next program.
end_wine() {
  local mark prefix
  for mark in $(find "$root/build" -maxdepth 4 -name .vorlane-display 2>/dev/null); do
    prefix=$(dirname "$mark")
    WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    WINEPREFIX=$prefix timeout 60 /usr/lib/wine/wineserver64 -w 2>/dev/null || true
  done
  return 0
}

phases=()
# phase NAME FUNCTION: runs FUNCTION in a shell of its own that stops at its
# first failing command (its status is taken after it, not with "||", which
# would turn that stop off); records its time and how it went.
phase() {
  local name=$1 function=$2 start=$SECONDS status=0
  # The phase's temporary folder, named without blanks for scripts that
  # split paths.
  local tmp=$run_tmp/tmp/${name//[^A-Za-z0-9+]/-}
  phase_results=$results/${#phases[@]}
  mkdir -p "$phase_results"
  mkdir -p -m 755 "$run_tmp/tmp" "$tmp"
  echo "== $name"
  (
    set -e
    export TMPDIR=$tmp VORLANE_TEST_PHASE=$name
    "$function"
  )
  status=$?
  local time=$((SECONDS - start))
  echo "== $name: $([ "$status" = 0 ] && echo passed || echo "FAILED (status $status)") in ${time} s"
  echo "$name"$'\t'"$status"$'\t'"$time" >"$phase_results/phase"
  phases+=("$name")
}

linux() {
  build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_BENCH=ON
  tests release --timeout 600
}

windows_build() {
  # The shipped program; its tests are the twin's.
  build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF
  step "Vorlane.exe is a 32-bit GUI program of Windows' own DLLs" \
    bash tests/win32/check_pe.sh build/win32/Vorlane.exe i686-w64-mingw32-objdump pe32
}

wine_tests() {
  # This machine runs no 32-bit programs; the twin is built from the same
  # sources and carries the tests. The settings reader is compared with the
  # Linux build's. Each Wine prefix brings its own X display, and a start
  # that Wine lost before the program ran is made once more
  # (tests/win32/wine.sh); nothing else is run twice.
  build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_LINUX_BUILD="$root/build/release"
  local status=0
  tests win64 --timeout 600 || status=$?
  end_wine
  return "$status"
}

archives() {
  # The Windows twin runs from its archive under Wine in build/win64's prefix.
  step "tools/package.sh" bash tools/package.sh
  local status=0
  if [ "${VORLANE_WINDOWS:-1}" = 1 ]; then
    step "tests/package/archives.sh" bash tests/package/archives.sh build/packages build/win64 ||
      status=$?
    end_wine
  else
    step "tests/package/archives.sh" bash tests/package/archives.sh build/packages || status=$?
  fi
  return "$status"
}

tsan() {
  build tsan -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" tests tsan -LE e2e --timeout 900
}

asan() {
  build asan -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=address
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
    tests asan -LE e2e --timeout 900
}

# fuzz_target NAME: the target for a short fixed time from its seed corpus;
# what it finds on the way goes into a scratch folder, never into the corpus
# in the tree, and is kept when it failed.
fuzz_target() {
  local work
  work=$(mktemp -d)
  if ! "$root/build/fuzz/tests/fuzz/fuzz_$1" -max_total_time="${VORLANE_FUZZ_SECONDS:-30}" \
      -timeout=10 -max_len=4096 -artifact_prefix="$work/" "$work" "$root/tests/fuzz/corpus/$1" \
      >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    cp -r "$work" "$root/build/fuzz/failed-$1"
    echo "fuzz target $1 failed; its input is kept in build/fuzz/failed-$1"
    return 1
  fi
  tail -n 1 "$work/log"
  rm -rf "$work"
}

fuzz() {
  # libFuzzer with AddressSanitizer + UndefinedBehaviorSanitizer.
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_SANITIZE=address -DVORLANE_FUZZ=ON >/dev/null
  cmake --build "$root/build/fuzz" -j "$jobs" --target fuzz_profile fuzz_interval
  local status=0 target
  for target in profile interval; do
    step "fuzz_$target" fuzz_target "$target" || status=1
  done
  return "$status"
}

phase "Linux" linux
if [ "${VORLANE_WINDOWS:-1}" = 1 ]; then
  phase "Windows build" windows_build
  phase "Wine" wine_tests
fi
phase "Archives" archives
phase "TSan" tsan
phase "ASan+UBSan" asan
phase "Fuzz" fuzz

# What still runs of the tests: a process of this run (by its mark), or one
# that holds a file of the build tree or of the tests' temporary folders.
# Those on their way out are given a minute to go.
# This command's own processes from here on carry no mark.
run_mark=VORLANE_TEST_RUN=$VORLANE_TEST_RUN
unset VORLANE_TEST_RUN
leftovers() {
  { python3 tests/common/procs.py tagged "$run_mark" $$
    python3 tests/common/procs.py holders "$root/build" "$run_tmp"; } | sort -un -k1,1
}
end_wine
deadline=$((SECONDS + 60))
while left=$(leftovers) && [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.5; done

echo
python3 tools/test_summary.py "$results" "$VORLANE_RESTARTS_FILE"
status=$?
if [ -n "$left" ]; then
  echo "Left running by the tests (pid, phase or what it holds, command line):"
  echo "$left"
  status=1
fi
[ "$status" = 0 ] && echo "== All tests passed" || echo "== Some tests FAILED"
[ "$status" = 0 ] && rm -rf "$run_tmp"
exit "$status"
