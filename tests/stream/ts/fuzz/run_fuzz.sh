#!/usr/bin/env bash
# Builds the request parser's libFuzzer target with clang and runs it for a
# bounded time. Usage: run_fuzz.sh OUTDIR [libFuzzer options...]
# (default: -runs=2000000 -max_total_time=15). Exit status 0 when nothing was found.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../.." && pwd)
out=${1:?usage: run_fuzz.sh OUTDIR [libFuzzer options...]}
shift
mkdir -p "$out/corpus"
cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -I"$top" \
    "$here/http_request_fuzz.cpp" "$top/stream/ts/http_request.cpp" -o "$out/http_request_fuzz"
if [ $# -eq 0 ]; then
    set -- -runs=2000000 -max_total_time=15
fi
cd "$out"
./http_request_fuzz -max_len=4096 "$@" corpus
