#!/bin/bash
# Installs the moorpty PTY wrapper for the current user: copies moorpty.py (next to this script)
# to ~/.moorpty/bin/moorpty and adds marked aliases for claude and codex to ~/.zshrc and
# ~/.bashrc. Safe to run again: the marked alias lines are updated in place, never duplicated,
# and nothing else in the files is changed.
#
# Every file is checked and its new content prepared before any is replaced; when something is
# wrong (a start-up file that is a dangling link, a folder, read-only or immutable, a ~/.zshrc
# that is not UTF-8 ...) the script says so and changes nothing. Its temporary files are removed
# however it ends.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_file="$here/moorpty.py"
bin_dir="${HOME:-}/.moorpty/bin"
wrapper="$bin_dir/moorpty"
claude_marker="# moorpty-alias (managed by install-moorpty.sh)"
codex_marker="# moorpty-alias-codex (managed by install-moorpty.sh)"

temps=()
created_dirs=()  # folders this run made, removed again when nothing was installed
committed=0
cleanup() {
  local f
  for f in "${temps[@]+"${temps[@]}"}"; do
    rm -f -- "$f"
  done
  if [ "$committed" = 0 ]; then
    for ((k = ${#created_dirs[@]} - 1; k >= 0; k--)); do
      rmdir -- "${created_dirs[$k]}" 2>/dev/null || true
    done
  fi
}
trap cleanup EXIT

fail() {
  echo "install-moorpty: $*" >&2
  echo "install-moorpty: nothing was changed" >&2
  exit 1
}

made=""
new_temp() {  # makes a new empty temporary file in the folder $1 (removed on exit); its path in $made
  made="$(mktemp "$1/.moorpty-install.XXXXXX" 2>/dev/null)" || return 1
  temps+=("$made")
}

[ -f "$source_file" ] || fail "moorpty.py not found next to the install script"
[ -n "${HOME:-}" ] && [ -d "$HOME" ] || fail "the home folder '${HOME:-}' does not exist"

# One word for the shell: single quotes around it, each ' written as '\''.
shell_quote() {
  local s=${1//\'/\'\\\'\'}
  printf "'%s'" "$s"
}

# The alias line for `name`. The shell parses an alias's value again at every use, so the
# wrapper path inside it is quoted as a word of its own unless it holds only characters that
# parse as themselves; the whole value is then quoted once more for the alias command.
alias_line() {
  local name="$1" word
  if [[ $wrapper =~ ^[A-Za-z0-9/._+-]+$ ]]; then word="$wrapper"; else word="$(shell_quote "$wrapper")"; fi
  printf 'alias %s=%s' "$name" "$(shell_quote "$word $name")"
}

# Writes the alias line after its marker: replaces the marked "alias <name>=" line, inserts one
# when the marker is followed by something else, or appends marker and line when there is no
# marker yet. Values go through the environment: awk -v would interpret backslashes.
update_block() {
  local input="$1" marker="$2" name="$3" expected="$4"
  MARKER="$marker" NAME="$name" EXPECTED="$expected" awk '
    BEGIN { state = 0; marker = ENVIRON["MARKER"]; name = ENVIRON["NAME"]; expected = ENVIRON["EXPECTED"] }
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

# The plan: files to replace, each with its prepared content and a copy of what it held.
plan_target=()
plan_new=()
plan_backup=()
plan_label=()

# Checks one start-up file and prepares its new content; fails (changing nothing) when it
# cannot be updated.
prepare_rc() {
  local rc="$1" label="$2" must_be_utf8="$3" target dir new staged backup=""
  target="$rc"
  if [ -L "$rc" ]; then
    target="$(readlink -f -- "$rc" 2>/dev/null)" || target=""
    if [ -z "$target" ] || [ ! -e "$target" ]; then
      fail "$label is a link to '$(readlink -- "$rc")', which does not exist; repair or remove the link, then run the installer again"
    fi
  fi
  if [ -e "$target" ]; then
    [ -f "$target" ] || fail "$label is not a regular file ('$target'); add the aliases by hand or move it away"
    [ -r "$target" ] || fail "$label cannot be read"
    [ -w "$target" ] || fail "$label cannot be written (read-only or immutable); make it writable, then run the installer again"
    if [ "$must_be_utf8" = 1 ] && ! iconv -f UTF-8 -t UTF-8 "$target" >/dev/null 2>&1; then
      fail "$label is not UTF-8 text, so its aliases could not be checked afterwards; convert it to UTF-8, then run the installer again"
    fi
  fi
  dir="$(dirname -- "$target")"
  [ -d "$dir" ] && [ -w "$dir" ] || fail "the folder of $label ('$dir') cannot be written"
  new_temp "$dir" || fail "cannot create a temporary file in '$dir'"
  new="$made"
  new_temp "$dir" || fail "cannot create a temporary file in '$dir'"
  staged="$made"
  if [ -e "$target" ]; then
    update_block "$target" "$claude_marker" claude "$(alias_line claude)" > "$staged" || fail "cannot read $label"
  else
    update_block /dev/null "$claude_marker" claude "$(alias_line claude)" > "$staged" || fail "cannot write '$staged'"
  fi
  update_block "$staged" "$codex_marker" codex "$(alias_line codex)" > "$new" || fail "cannot write '$new'"
  if [ -e "$target" ] && cmp -s "$new" "$target"; then
    echo "$label already set up"
    return 0
  fi
  if [ -e "$target" ]; then
    chmod --reference="$target" "$new" 2>/dev/null || chmod 0644 "$new"
    new_temp "$dir" || fail "cannot create a temporary file in '$dir'"
    backup="$made"
    cp -p -- "$target" "$backup" || fail "cannot copy $label"
  else
    chmod 0644 "$new"
  fi
  plan_target+=("$target")
  plan_new+=("$new")
  plan_backup+=("$backup")
  plan_label+=("updated $label")
}

prepare_rc "$HOME/.zshrc" "~/.zshrc" 1
prepare_rc "$HOME/.bashrc" "~/.bashrc" 0
# The wrapper itself.
if [ -e "$bin_dir" ] && [ ! -d "$bin_dir" ]; then
  fail "'$bin_dir' is not a folder"
fi
for d in "$HOME/.moorpty" "$bin_dir"; do
  if [ ! -d "$d" ]; then
    mkdir -- "$d" 2>/dev/null || fail "cannot create the folder '$d'"
    created_dirs+=("$d")
  fi
done
if [ -e "$wrapper" ] || [ -L "$wrapper" ]; then
  [ -f "$wrapper" ] && [ ! -L "$wrapper" ] || fail "'$wrapper' is not a regular file"
fi
if [ -f "$wrapper" ] && cmp -s "$source_file" "$wrapper"; then
  echo "$wrapper is up to date"
else
  new_temp "$bin_dir" || fail "cannot create a temporary file in '$bin_dir'"
  tmp_wrapper="$made"
  cat -- "$source_file" > "$tmp_wrapper" || fail "cannot write '$tmp_wrapper'"
  chmod 0755 "$tmp_wrapper"
  backup=""
  if [ -f "$wrapper" ]; then
    new_temp "$bin_dir" || fail "cannot create a temporary file in '$bin_dir'"
    backup="$made"
    cp -p -- "$wrapper" "$backup" || fail "cannot copy '$wrapper'"
  fi
  plan_target+=("$wrapper")
  plan_new+=("$tmp_wrapper")
  plan_backup+=("$backup")
  plan_label+=("installed $wrapper")
fi

# Everything is ready: replace the files. Should a replacement still fail, the ones already
# replaced get their old content back.
done_count=0
for i in "${!plan_target[@]}"; do
  if ! mv -f -- "${plan_new[$i]}" "${plan_target[$i]}" 2>/dev/null; then
    for ((j = done_count - 1; j >= 0; j--)); do
      if [ -n "${plan_backup[$j]}" ]; then
        mv -f -- "${plan_backup[$j]}" "${plan_target[$j]}" 2>/dev/null || true
      else
        rm -f -- "${plan_target[$j]}"
      fi
    done
    fail "cannot replace '${plan_target[$i]}'"
  fi
  done_count=$((done_count + 1))
done
committed=1
for label in "${plan_label[@]+"${plan_label[@]}"}"; do
  echo "$label"
done
echo "open a new terminal to use the aliases"
