#!/usr/bin/env bash
# scripts/format --check fails on a file it would change, names only that file, and passes once
# scripts/format has rewritten it. Exit 77: clang-format 14 is not installed.
set -uo pipefail
root="$1"
command -v clang-format-14 >/dev/null || command -v clang-format >/dev/null || exit 77
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/sub"
printf 'int tidy() {\n    return 1;\n}\n' >"$dir/tidy.cpp"
printf 'int   messy( ){return 2;}\n' >"$dir/sub/messy.h"

fail() { echo "FAIL: $*"; exit 1; }

out=$("$root/scripts/format" --check "$dir" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "check exit $rc on an unformatted file, expected 1: $out"
grep -qx "$dir/sub/messy.h" <<<"$out" || fail "unformatted file not listed: $out"
! grep -q "tidy.cpp" <<<"$out" || fail "formatted file listed: $out"

"$root/scripts/format" --check "$dir/tidy.cpp" >/dev/null 2>&1 || fail "check failed on a formatted file"
"$root/scripts/format" "$dir" || fail "formatting failed"
out=$("$root/scripts/format" --check "$dir" 2>&1) || fail "check still fails after formatting: $out"
[ "$(cat "$dir/sub/messy.h")" = "$(printf 'int messy() {\n    return 2;\n}')" ] || fail "not rewritten: $(cat "$dir/sub/messy.h")"
echo "ok"
