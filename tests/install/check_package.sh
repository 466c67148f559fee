#!/usr/bin/env bash
# Checks the Debian package made from a build tree's install rules:
#   check_package.sh BUILD_TREE [PACKAGE.deb]
# Without a package it makes one from BUILD_TREE first (CPack, gzip for speed; a tree of any
# install kind). Then: the control fields, the files it holds (exactly what `cmake --install`
# lays out, under /usr), lintian with no error, the desktop validators on the unpacked files, and
# the unpacked programs run with a temporary HOME: --version names the package's version, and a
# headless start writes its snapshot and installs the agents' hook from the package's copy.
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail
tree="$(cd "$1" && pwd)"
deb="${2:-}"
for tool in dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli cpack cmake; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/kh-package-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

if [ -z "$deb" ]; then
  # A tree of another install kind makes no package unless told to (the updates page would name
  # the wrong way to install the next release).
  if ! grep -q '^KH_INSTALL_KIND:STRING=deb$' "$tree/CMakeCache.txt"; then
    if (cd "$tree" && cpack -G DEB -B "$work/refused" >"$work/refused.log" 2>&1); then
      fail "cpack made a package from a tree not configured with KH_INSTALL_KIND=deb"
    fi
    grep -q 'KH_INSTALL_KIND=deb' "$work/refused.log" || { cat "$work/refused.log"; fail "no reason given"; }
  fi
  (cd "$tree" && cpack -G DEB -B "$work/out" -D KH_PACKAGE_ANY_KIND=ON -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
    >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  deb="$(ls "$work"/out/kestreliahost_*.deb)"
fi
[ -f "$deb" ] || fail "no package at $deb"

version="$(dpkg-deb -f "$deb" Version)"
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "kestreliahost_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = kestreliahost ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture field"
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in python3 libcurl4 libqt6core6 libqt6gui6 libqt6quick6 libqt6qml6 libqt6keychain1 qml6-module-qtquick-controls; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
recommends="$(dpkg-deb -f "$deb" Recommends)"
for rec in wl-clipboard gnome-keyring; do
  [[ "$recommends" == *"$rec"* ]] || fail "Recommends lacks $rec: $recommends"
done

# The files: what the install rules lay out, under /usr, and nothing else.
cmake --install "$tree" --prefix "$work/prefix" --strip >/dev/null
(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./|./usr/|' | sort) >"$work/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/packed"
diff -u "$work/expected" "$work/packed" || fail "the package's files differ from the installed layout"

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
grep '^E:' "$work/lintian.log" && fail "lintian reports errors"

dpkg-deb -x "$deb" "$work/root"
usr="$work/root/usr"
desktop-file-validate "$usr/share/applications/kestreliahost.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/"*.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "appstreamcli validate"; }

home="$work/home"
mkdir -p "$home/run"
chmod 0700 "$home/run"
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
    -u XDG_STATE_HOME -u XDG_CACHE_HOME XDG_RUNTIME_DIR="$home/run" \
    HOME="$home" LANG=C.UTF-8 KESTRELIA_HOOK_SOCKET="$home/run/hook.sock" "$@"
}
said="$(run "$usr/bin/kestreliahost" --version)"
[ "$said" = "kestreliahost $version" ] || fail "--version says '$said', the package is $version"
out="$(cd "$home" && run timeout 180 "$usr/bin/kestreliahost" --ui-test-headless --ui-test-snapshot-delay=0.2 \
  "--ui-test-snapshot=$home/shot.png")" || fail "headless start: $out"
[[ "$out" == *"[ui-test-snapshot] written -> $home/shot.png"* ]] || fail "no snapshot: $out"
cmp -s "$home/.claude/hooks/moorpanel-hook.py" "$usr/share/kestreliahost/hooks/moorpanel-hook.py" ||
  fail "the Claude Code hook was not installed from the package"
echo "package ok: $(basename "$deb")"
