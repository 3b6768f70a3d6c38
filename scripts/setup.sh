#!/usr/bin/env bash
# Installs what building and testing Tavik needs on a Debian machine, and only what is missing.
set -euo pipefail

need=()
dpkg --print-foreign-architectures | grep -qx i386 || arch_missing=1
pkgs=(cmake make git wine wine32:i386 wine64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
      binutils-mingw-w64-i686 googletest xvfb xauth x11-utils fonts-wqy-zenhei fonts-dejavu-core fonts-wine
      imagemagick python3 python3-yaml osslsigncode openssl wixl msitools locales gcc g++ libc6-dev iproute2 util-linux)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done

if [ -n "${arch_missing:-}" ] || [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${need[*]:-i386 architecture}" >&2
  [ -z "${arch_missing:-}" ] || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Wine takes its ANSI code page from LC_ALL, and the C library wants the
# locale to exist too: 936 (zh_CN) for Tavik and its tests, and 1252
# (en_US) and 932 (ja_JP) for the runs on machines whose code page is not 936.
for loc in zh_CN en_US ja_JP; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf8"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: making the locale $loc.UTF-8" >&2
    $sudo localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done
