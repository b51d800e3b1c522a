#!/usr/bin/env bash
# Installs what Vorlane needs on Debian 12, where it is missing, for one of:
#   setup.sh run      building and running the Linux program (tools/run.sh),
#                     with a font that has the Chinese characters of the task
#                     line "执行任务", which Debian has no font for by default
#   setup.sh package  that and the 32-bit Windows compiler: the release
#                     archives (tools/package.sh)
#   setup.sh [test]   everything building and testing needs (tools/test.sh)
# VORLANE_WINDOWS=0 leaves the Windows compilers and Wine out. Safe to run
# again; does nothing when everything is there.
set -euo pipefail
profile=${1:-test}
windows=${VORLANE_WINDOWS:-1}

run=(g++ cmake pkg-config ninja-build libgtk-3-dev fonts-wqy-microhei)
case "$profile" in
  run) packages=("${run[@]}") ;;
  package)
    packages=("${run[@]}")
    if [ "$windows" = 1 ]; then packages+=(g++-mingw-w64-i686-posix); fi
    ;;
  test)
    packages=(
      "${run[@]}" build-essential
      libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth x11-utils xdotool imagemagick
      python3 python3-xlib xclip libfaketime
      locales procps psmisc
      clang libclang-rt-14-dev
      desktop-file-utils
      # A headless Wayland compositor, for the test of a lost compositor.
      weston
      # A file system whose writes hang, for the test of the close.
      fuse3 python3-fusepy
    )
    if [ "$windows" = 1 ]; then
      # googletest: the GoogleTest sources, built for the Windows test programs.
      packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 googletest)
    fi
    ;;
  *) echo "usage: setup.sh [run|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "$profile" = test ] || exit 0
# The locales the tests run under.
for l in en_US.UTF-8 zh_CN.UTF-8 zh_CN.GBK; do
  if ! locale -a 2>/dev/null | grep -qi "^${l%%.*}\.$(echo "${l#*.}" | tr -d '-' | tr 'A-Z' 'a-z')$"; then
    need_locales=1
  fi
done
if [ "${need_locales:-0}" = 1 ]; then
  sed -i -E 's/^# *(en_US.UTF-8 UTF-8|zh_CN.UTF-8 UTF-8|zh_CN.GBK GBK)/\1/' /etc/locale.gen
  locale-gen >/dev/null
fi
