#!/bin/bash
# Installs the moorpty PTY wrapper for the current user: copies moorpty.py (next to this script)
# to ~/.moorpty/bin/moorpty and adds marked aliases for claude and codex to ~/.zshrc and
# ~/.bashrc. Safe to run again: the marked alias lines are updated in place, never duplicated,
# and nothing else in the files is changed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_file="$here/moorpty.py"
bin_dir="$HOME/.moorpty/bin"
wrapper="$bin_dir/moorpty"

if [ ! -f "$source_file" ]; then
  echo "moorpty.py not found next to the install script" >&2
  exit 1
fi

case "$wrapper" in
  *"'"*) echo "the home folder path holds a single quote; add the aliases by hand" >&2; exit 1 ;;
esac

mkdir -p "$bin_dir"
tmp_wrapper="$(mktemp "$bin_dir/.moorpty.XXXXXX")"
cat "$source_file" > "$tmp_wrapper"
chmod 0755 "$tmp_wrapper"
mv -f "$tmp_wrapper" "$wrapper"
echo "installed $wrapper"

claude_marker="# moorpty-alias (managed by install-moorpty.sh)"
codex_marker="# moorpty-alias-codex (managed by install-moorpty.sh)"

# Writes the alias line after its marker: replaces the marked "alias <name>=" line, inserts one
# when the marker is followed by something else, or appends marker and line when there is no
# marker yet.
update_block() {
  local input="$1" marker="$2" name="$3" expected="$4"
  awk -v marker="$marker" -v name="$name" -v expected="$expected" '
    BEGIN { state = 0 }
    {
      t = $0
      gsub(/^[ \t]+|[ \t]+$/, "", t)
      if (state == 0 && t == marker) { print; state = 1; next }
      if (state == 1) {
        if (t == "") { print; next }
        if (index(t, "alias " name "=") == 1) { print expected; state = 2; next }
        print expected; print; state = 2; next
      }
      print
    }
    END {
      if (state == 0) { if (NR > 0) print ""; print marker; print expected }
      else if (state == 1) print expected
    }' "$input"
}

update_rc() {
  local rc="$1" target
  if [ -L "$rc" ]; then target="$(readlink -f "$rc")"; else target="$rc"; fi
  [ -e "$target" ] || : > "$target"
  local dir tmp
  dir="$(dirname "$target")"
  tmp="$(mktemp "$dir/.moorpty-rc.XXXXXX")"
  update_block "$target" "$claude_marker" claude "alias claude='$wrapper claude'" > "$tmp.1"
  update_block "$tmp.1" "$codex_marker" codex "alias codex='$wrapper codex'" > "$tmp"
  rm -f "$tmp.1"
  if cmp -s "$tmp" "$target"; then
    rm -f "$tmp"
    echo "$rc already set up"
  else
    chmod --reference="$target" "$tmp" 2>/dev/null || chmod 0644 "$tmp"
    mv -f "$tmp" "$target"
    echo "updated $rc"
  fi
}

update_rc "$HOME/.zshrc"
update_rc "$HOME/.bashrc"
echo "open a new terminal to use the aliases"
