#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the layout: mailpack in
# bin/, its manual page in share/man/man1/, the library folder in
# lib/tralvo32/, and that the installed mailpack loads its libraries from
# there. With the companions built, it also makes a package with the
# installed copy.
# Usage: install_test.sh CMAKE BUILD_DIR OUT_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 out=$3 version=$4

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tralvo-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
bin=$prefix/bin/mailpack
lib=$prefix/lib/tralvo32

[ -x "$bin" ] || fail "bin/mailpack is missing"
[ -f "$prefix/share/man/man1/mailpack.1" ] || fail "share/man/man1/mailpack.1 is missing"
for f in libTralvo32.so libplatform.so libpack.so; do
  [ -f "$lib/$f" ] || fail "lib/tralvo32/$f is missing"
done
companions=0
for f in expvw32.exe expvw.exe unpack.dll lzexpand.dlx; do
  if [ -e "$out/$f" ]; then
    [ -f "$lib/$f" ] || fail "$f is built but not installed"
    # Also in this system's own folder, companions/<target>/.
    own=no
    for copy in "$lib"/companions/*/"$f"; do
      cmp -s "$copy" "$lib/$f" && own=yes
    done
    [ "$own" = yes ] || fail "$f is not in a companions/<target>/ folder of its own"
    companions=$((companions + 1))
  fi
done

got=$("$bin" --version) || fail "the installed mailpack does not run"
[ "$got" = "mailpack $version" ] || fail "--version printed '$got'"
loaded=$(ldd "$bin" | awk '$1 == "libTralvo32.so" { print $3 }')
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$lib/libTralvo32.so")" ] ||
  fail "mailpack loads '$loaded', not $lib/libTralvo32.so"

if [ "$companions" -eq 4 ]; then
  mkdir -p "$prefix/src/sub"
  echo "installed" >"$prefix/src/a.txt"
  echo "below" >"$prefix/src/sub/b.txt"
  "$bin" --src "$prefix/src" --out "$prefix/trip.exe" --cmd a.txt ||
    fail "the installed mailpack could not make a package"
  cmp -s -n "$(stat -c %s "$lib/expvw32.exe")" "$lib/expvw32.exe" "$prefix/trip.exe" ||
    fail "the package does not start with the installed stub"
fi
echo "install_test: layout ok ($companions of 4 companions present)"
