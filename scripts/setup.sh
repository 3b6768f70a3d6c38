#!/usr/bin/env bash
# Installs what building and testing Tavik needs on a Debian machine, and only what is missing.
set -euo pipefail

need=()
dpkg --print-foreign-architectures | grep -qx i386 || arch_missing=1
pkgs=(cmake make git wine wine32:i386 wine64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
      binutils-mingw-w64-i686 googletest xvfb xauth x11-utils fonts-wqy-zenhei fonts-wine
      imagemagick python3 python3-yaml locales gcc g++ libc6-dev iproute2 util-linux)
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

# Wine takes its ANSI code page (936) from LC_ALL; the C library wants the locale to exist too.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
