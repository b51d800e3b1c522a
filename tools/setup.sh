#!/usr/bin/env bash
# Installs what building and testing Vorlane needs on Debian 12, where it is
# missing. Safe to run again; does nothing when everything is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev
  xvfb xauth x11-utils xdotool imagemagick
  python3 python3-xlib xclip libfaketime
  locales procps psmisc
  clang libclang-rt-14-dev
)
if [ "${VORLANE_WINDOWS:-1}" = 1 ]; then
  # googletest: the GoogleTest sources, built for the Windows test programs.
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 googletest)
fi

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
