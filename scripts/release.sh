#!/usr/bin/env bash
# Builds a release of the commit checked out, from a clean tree of it (what
# is not committed is not in it), and writes into dist/ or the folder given:
#   tavik-VERSION-win32.zip   Tavik.exe, tavikctl.exe, README.txt, LICENSE
#   SHA256SUMS
#   winget/   the package's manifests for winget (multi-file, 1.6.0)
#   scoop/    its manifest for Scoop
# The same commit gives the same bytes wherever it is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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
# The files in the zip carry the commit's time.
python3 "$work/src/scripts/package.py" --source "$work/src" --build "$work/build" --out "$out" \
  --epoch "$(git -C "$root" log -1 --format=%ct HEAD)"
