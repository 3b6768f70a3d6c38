#!/bin/sh
# Builds the pure parts' fuzz driver natively, with the address and
# undefined-behaviour sanitizers, and runs it: native.sh OUT [driver args].
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
shift
mkdir -p "$(dirname "$out")"
g++ -std=c++17 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all \
    -finput-charset=UTF-8 -fexec-charset=CP936 \
    -I"$src/framework" -I"$src/core/texts" -I"$src/core/change" -I"$src/core/check" -I"$src/core/proof" -I"$src/core/guard" \
    -I"$src/cli" -I"$src/tools" -I"$src/tests/fuzz" \
    "$src/tests/fuzz/pure_fuzz.cpp" "$src/framework/String.cpp" "$src/framework/IntParse.cpp" \
    "$src/core/texts/Cipher.cpp" "$src/core/change/PortRules.cpp" "$src/core/check/BlockRules.cpp" \
    "$src/core/proof/ImageDigest.cpp" "$src/cli/CtlOptions.cpp" "$src/tools/Encipher.cpp" -o "$out"
exec "$out" "$@"
