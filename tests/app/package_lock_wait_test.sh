#!/usr/bin/env bash
# scripts/wait-for-package-locks, which scripts/setup runs before apt: a lock file that another
# process holds with an fcntl lock (as apt and dpkg hold theirs) is waited for, saying so, until it is
# let go; one still held at the end of the bound fails, naming the lock and its holder; a free one
# passes at once and silently. Exit 77: python3 (the lock holder) is missing.
set -uo pipefail
root="$1"
command -v python3 >/dev/null || exit 77
dir=$(mktemp -d)
holder_pid=""
trap '[ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null; rm -rf "$dir"' EXIT
wait_script="$root/scripts/wait-for-package-locks"
fail() { echo "FAIL: $*"; exit 1; }

# Holds an fcntl write lock on $1 for $2 seconds, then writes $1.released and lets go.
hold() {
  rm -f "$1.ready" "$1.released"
  python3 -c '
import fcntl, sys, time
f = open(sys.argv[1], "a+")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[1] + ".ready", "w").close()
time.sleep(float(sys.argv[2]))
open(sys.argv[1] + ".released", "w").close()
' "$1" "$2" &
  holder_pid=$!
  for _ in $(seq 200); do [ -e "$1.ready" ] && return 0; sleep 0.05; done
  fail "the lock holder did not start"
}

lock="$dir/lock-frontend"
other="$dir/lists-lock"
touch "$lock" "$other"

# Free: at once, nothing said.
out=$("$wait_script" --seconds 5 "$lock" "$other" 2>&1) || fail "free locks failed: $out"
[ -z "$out" ] || fail "free locks said something: $out"

# Held, then let go: waited for, and only then done.
hold "$other" 1.5
out=$("$wait_script" --seconds 60 "$lock" "$other" 2>&1) || fail "a lock let go in time failed: $out"
[ -e "$other.released" ] || fail "ended before the lock was let go: $out"
grep -q "holds $other; waiting for it to finish (at most 60 s)" <<<"$out" || fail "the wait was not told: $out"
grep -q "finished; going on" <<<"$out" || fail "the end of the wait was not told: $out"
wait "$holder_pid"

# Held past the bound: fails, naming the lock and who holds it.
hold "$lock" 30
out=$("$wait_script" --seconds 2 "$lock" "$other" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "a lock held past the bound: exit $rc, expected 1: $out"
grep -q "$lock is still held by python3 (pid $holder_pid) after 2 s" <<<"$out" || fail "not told: $out"
[ ! -e "$lock.released" ] || fail "the holder let go too early: the test says nothing"
echo "ok"
