#!/usr/bin/env bash
# scripts/check_syscalls on a small tree: a raw call or a system header in a subsystem fails and
# is named; the same in base/ or platform/, a qualified call (std::filesystem::rename, a method
# named open) and a file on the allow-list pass.
set -uo pipefail
root="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src/base" "$dir/src/platform/linux" "$dir/src/voice" "$dir/scripts"
fail() { echo "FAIL: $*"; exit 1; }
check() { "$root/scripts/check_syscalls" "$dir" 2>/dev/null; }

printf '#include <unistd.h>\nvoid f() { ::close(3); }\n' >"$dir/src/base/fd.cpp"
printf '#include <poll.h>\nint g() { return ::poll(nullptr, 0, 0); }\n' >"$dir/src/platform/linux/x.cpp"
printf 'void h() { std::filesystem::rename(a, b); file.open(p); QFile::open(x); Foo::close(); }\n' >"$dir/src/voice/ok.cpp"
out=$(check) || fail "a clean tree failed: $out"

printf 'int k(int fd) {\n    return ::read(fd, nullptr, 0);\n}\n' >"$dir/src/voice/raw.cpp"
out=$(check); rc=$?
[ "$rc" -eq 1 ] || fail "a raw call passed (exit $rc)"
grep -q '^src/voice/raw.cpp:2:' <<<"$out" || fail "the raw call is not named: $out"
! grep -q 'ok.cpp\|src/base\|src/platform' <<<"$out" || fail "a permitted file was named: $out"

printf '#include <sys/socket.h>\n' >"$dir/src/voice/header.h"
out=$(check)
grep -q '^src/voice/header.h:1:' <<<"$out" || fail "a system header is not named: $out"

printf '# reasons follow the path\nsrc/voice/raw.cpp   kept for a test\nsrc/voice/header.h  kept for a test\n' \
    >"$dir/scripts/syscall_allowlist.txt"
out=$(check) || fail "allowed files still fail: $out"
echo "ok"
