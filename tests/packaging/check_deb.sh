#!/bin/bash
# Builds the Debian package from a build tree with cpack, checks its file
# list and dependencies, unpacks it into a fresh root and runs it from there,
# and has lintian look at it.
#   check_deb.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
fail() {
  echo "check_deb: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/glimvex_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack wrote no glimvex_*.deb"
deb=${debs[0]}

# Where Debian's XScreenSaver, man, menus and software centres look.
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/glimvex \
  "./usr/libexec/xscreensaver/glimvex -> ../../bin/glimvex" \
  ./usr/share/xscreensaver/config/glimvex.xml \
  ./usr/share/icons/hicolor/scalable/apps/glimvex.svg \
  ./usr/share/man/man6/glimvex.6.gz \
  ./usr/share/applications/org.glimvex.Glimvex.desktop \
  ./usr/share/applications/glimvex-settings.desktop \
  ./usr/share/metainfo/org.glimvex.Glimvex.metainfo.xml \
  ./usr/share/glimvex/GlimvexConfigSheet.ui \
  ./usr/share/locale/de/LC_MESSAGES/glimvex.mo \
  ./usr/share/doc/glimvex/copyright \
  ./usr/share/doc/glimvex/changelog.gz; do
  grep -qF -- " $f" <<<"$listing"$'\n' || fail "the package lacks $f"
done
# Everything under /usr, nothing of the build or test trees.
if grep -v ' \./usr/' <<<"$listing" | grep -v ' \./$' | grep -q .; then
  fail "files outside /usr: $(grep -v ' \./usr/' <<<"$listing")"
fi
! grep -q -e _test -e bench_ <<<"$listing" || fail "test or benchmark programs in the package"

depends=$(dpkg-deb -f "$deb" Depends)
for d in gstreamer1.0-plugins-base gstreamer1.0-plugins-good libgtk-3-0 libgstreamer1.0-0 libc6; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done
# An H.264 encoder for --record into .mp4.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qF "gstreamer1.0-plugins-bad | gstreamer1.0-plugins-ugly" <<<"$recommends" ||
  fail "Recommends lacks an H.264 encoder: $recommends"

# A fresh root: the hack runs through its link and finds its own pictures.
dpkg-deb -x "$deb" "$work/root"
version=$(env -u GLIMVEX_RESOURCES "$work/root/usr/libexec/xscreensaver/glimvex" --version)
[[ $version == "glimvex $(dpkg-deb -f "$deb" Version)" ]] || fail "the unpacked hack says '$version'"
env -u GLIMVEX_RESOURCES -u DISPLAY XDG_CONFIG_HOME="$work/config" "$work/root/usr/bin/glimvex" \
  --headless --camera test --size 64x48 --frames 20 --output "$work/frame.png" 2>"$work/run.log" ||
  { cat "$work/run.log" >&2; fail "the unpacked program does not run"; }
[[ $(head -c 8 "$work/frame.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "no PNG written"
if grep -q "not found" "$work/run.log"; then
  cat "$work/run.log" >&2
  fail "the unpacked program misses its resources"
fi
[[ $(zcat "$work/root/usr/share/man/man6/glimvex.6.gz" | head -c 3) == ".TH" ]] || fail "the man page is not one"
# The unpacked program finds its own catalogue (share/locale beside it).
help=$(LANGUAGE=de LANG=C.UTF-8 "$work/root/usr/bin/glimvex" --help)
grep -q "^Aufruf: glimvex \[Optionen\]" <<<"$help" || fail "the unpacked program does not speak German: $(head -1 <<<"$help")"
# Software centres find the program by its AppStream id: the menu entry is
# named after it, and the metainfo points to that entry.
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' \
  "$work/root/usr/share/metainfo/org.glimvex.Glimvex.metainfo.xml")
[[ $launchable == org.glimvex.Glimvex.desktop ]] || fail "the metainfo launches '$launchable'"
[[ -f $work/root/usr/share/applications/$launchable ]] || fail "no menu entry $launchable in the package"
# The package's version is the one the man page and the changelog give.
head -1 <<<"$(zcat "$work/root/usr/share/man/man6/glimvex.6.gz")" | grep -qF "\"Glimvex $(dpkg-deb -f "$deb" Version)\"" ||
  fail "the man page names another version: $(zcat "$work/root/usr/share/man/man6/glimvex.6.gz" | head -1)"
head -1 <<<"$(zcat "$work/root/usr/share/doc/glimvex/changelog.gz")" | grep -qF "glimvex ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog's last entry is another version"
# The description names every format the program writes.
description=$(dpkg-deb -f "$deb" Description)
for format in PNG JPEG WebM Matroska MP4; do
  grep -qw "$format" <<<"$description" || fail "the description does not name $format"
done

# Hardened like Debian's own packages: relocations read-only and bound at
# start, a stack protector, fortified C library calls (the program copies
# strings, so some of its calls have a checked form). A sanitizer or Debug
# tree builds without the compiler's part (GLIMVEX_HARDENED=0).
program="$work/root/usr/bin/glimvex"
# Read whole before grep -q, which stops at the first match: under pipefail a
# reader still writing would die of SIGPIPE and fail the check.
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
grep -q GNU_RELRO <<<"$segments" || fail "the program has no RELRO segment"
grep -qE 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "the program is not linked with -z now"
hardened=${GLIMVEX_HARDENED:-1}
if [[ $hardened == 1 ]]; then
  symbols=$(readelf --dyn-syms -W "$program")
  grep -q __stack_chk_fail <<<"$symbols" || fail "the program has no stack protector"
  grep -qE '__[a-z_]+_chk(@|$| )' <<<"$symbols" || fail "the program calls no fortified function"
fi

# Lintian runs as root in CI containers; it says so and carries on.
lint=$(lintian --fail-on error,warning "$deb" 2>&1) && status=0 || status=$?
grep -v 'running with root privileges' <<<"$lint" || true
((status == 0)) || fail "lintian found errors or warnings"
# Its pedantic and informational tags say nothing of hardening either.
pedantic=$(lintian --pedantic --display-info "$deb" 2>&1 || true)
if [[ $hardened == 1 ]] && grep -q 'hardening-' <<<"$pedantic"; then
  grep 'hardening-' <<<"$pedantic" >&2
  fail "lintian finds the hardening incomplete"
fi
echo "check_deb: $(basename "$deb") ok"
