#!/usr/bin/env bash
# Builds a release of the commit checked out, from a clean tree of it (what
# is not committed is not in it), and writes into dist/ or the folder given:
#   tavik-VERSION-win32.zip   Tavik.exe, tavikctl.exe, README.txt, docs/*.txt (the
#                             administrator's pages of the manual), LICENSE
#   tavik-VERSION-x64.msi     both programs, per machine, for 64-bit Windows
#   SHA256SUMS  the zip, the MSI and both programs; when signed, the MSI and
#               the programs before signing too (unsigned/NAME)
#   BUILDINFO the commit, and the versions of the tools that shaped the bytes
#   winget/   the package's manifests for winget (multi-file, 1.6.0)
#   scoop/    its manifest for Scoop
# The same commit gives the same bytes wherever the tools named in BUILDINFO
# are the same. release.sh --check BUILDINFO says whether this machine's are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The tools whose versions decide the bytes, a line each: the cross
# compiler and its libraries, the linker, CMake (the flags), wixl and
# msibuild (the MSI, and its cabinet), and the Python and zlib that write
# the zip.
tools() {
  local p
  for p in g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev \
           mingw-w64-common cmake wixl msitools libmsi0 libgcab-1.0-0; do
    echo "deb $p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo none)"
  done
  python3 -c 'import sys, zlib; print("python %d.%d.%d" % sys.version_info[:3]); print("zlib " + zlib.ZLIB_RUNTIME_VERSION)'
}

if [ "${1:-}" = --check ]; then
  [ -n "${2:-}" ] && [ -r "$2" ] || { echo "usage: release.sh --check BUILDINFO" >&2; exit 2; }
  commit=$(sed -n 's/^commit //p' "$2")
  [ -n "$commit" ] || { echo "release: $2 is not a release's BUILDINFO" >&2; exit 2; }
  declare -A recorded=()
  while read -r line; do
    case "$line" in deb\ *|python\ *|zlib\ *) recorded[${line% *}]=${line##* } ;; esac
  done <"$2"
  differ=0
  while read -r line; do
    key=${line% *}
    was=${recorded[$key]:-none}
    if [ "$was" = "${line##* }" ]; then
      echo "same:    $line"
    else
      echo "differs: $key: $was in the release, ${line##* } here"
      differ=1
    fi
  done < <(tools)
  if [ "$differ" = 0 ]; then
    echo "release: this machine's tools are those of $commit: it makes the same bytes"
  else
    echo "release: this machine's tools differ from those of $commit: its bytes may differ" >&2
  fi
  exit "$differ"
fi

out=$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)
"$root/scripts/setup.sh"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "release: uncommitted changes are left out; the release is $(git -C "$root" rev-parse --short HEAD)" >&2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
git -C "$root" archive --format=tar HEAD | tar -x -C "$work/src"
cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-i686.cmake" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target Tavik tavikctl >/dev/null

# Authenticode, SHA-256, when a key is given: TAVIK_SIGN_CERT and
# TAVIK_SIGN_KEY (PEM), or TAVIK_SIGN_PKCS12; a password only from a file,
# TAVIK_SIGN_PASSWORD_FILE, never on a command line. TAVIK_SIGN_TIMESTAMP_URL
# names an RFC 3161 timestamp server. The unsigned files are kept beside the
# signed ones (NAME.unsigned), for SHA256SUMS.
key=()
if [ -n "${TAVIK_SIGN_PKCS12:-}" ]; then
  key=(-pkcs12 "$TAVIK_SIGN_PKCS12")
elif [ -n "${TAVIK_SIGN_CERT:-}${TAVIK_SIGN_KEY:-}" ]; then
  [ -n "${TAVIK_SIGN_CERT:-}" ] && [ -n "${TAVIK_SIGN_KEY:-}" ] ||
    { echo "release: TAVIK_SIGN_CERT and TAVIK_SIGN_KEY go together" >&2; exit 2; }
  key=(-certs "$TAVIK_SIGN_CERT" -key "$TAVIK_SIGN_KEY")
fi
stamp=()
if [ ${#key[@]} -gt 0 ]; then
  [ -z "${TAVIK_SIGN_PASSWORD_FILE:-}" ] || key+=(-readpass "$TAVIK_SIGN_PASSWORD_FILE")
  [ -z "${TAVIK_SIGN_TIMESTAMP_URL:-}" ] || stamp=(-ts "$TAVIK_SIGN_TIMESTAMP_URL")
fi
sign() { # FILE...
  [ ${#key[@]} -gt 0 ] || return 0
  local f
  for f in "$@"; do
    mv "$f" "$f.unsigned"
    osslsigncode sign "${key[@]}" -h sha256 -n Tavik "${stamp[@]}" -in "$f.unsigned" -out "$f" >/dev/null
  done
}
if [ ${#key[@]} -eq 0 ]; then
  echo "release: unsigned (no TAVIK_SIGN_CERT and TAVIK_SIGN_KEY, nor TAVIK_SIGN_PKCS12)" >&2
elif [ ${#stamp[@]} -eq 0 ]; then
  echo "release: signed without a timestamp: the signatures lapse when the certificate expires" >&2
fi
# The programs are signed before they go into the zip and the MSI, and the
# MSI after. Everything carries the commit's time.
epoch=$(git -C "$root" log -1 --format=%ct HEAD)
sign "$work/build/ui/Tavik.exe" "$work/build/cli/tavikctl.exe"
python3 "$work/src/scripts/package.py" msi --source "$work/src" --build "$work/build" --epoch "$epoch" \
  --out "$work/build/tavik.msi" >/dev/null
sign "$work/build/tavik.msi"
python3 "$work/src/scripts/package.py" release --source "$work/src" --build "$work/build" --out "$out" \
  --epoch "$epoch" --msi "$work/build/tavik.msi"
{
  echo "# What shaped this release's bytes. scripts/release.sh --check BUILDINFO"
  echo "# says whether a machine's tools are the same."
  echo "commit $(git -C "$root" rev-parse HEAD)"
  tools
} >"$out/BUILDINFO"
