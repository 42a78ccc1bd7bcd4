#!/usr/bin/env bash
# Packages for the other system, with the real companions: mailpack on Linux
# makes a Windows package (--for windows) that Wine lists, checks and
# extracts with the same files, names and contents as mailpack.exe's own;
# mailpack.exe under Wine makes a Linux package (--for linux) that runs here;
# a Windows package signed with osslsigncode still lists, checks and extracts,
# verifies, stays readable by unzip and 7z, and a flipped payload byte is
# reported by --check.
# Usage: targets_test.sh LINUX_OUT WIN32_OUT WINEPREFIX
# Exits 77 (skipped) when the Windows build, Wine or a signing tool is missing.
set -euo pipefail
linux_out=$1 win_out=$2 prefix=$3

skip() { echo "targets_test: skipped: $*"; exit 77; }
fail() { echo "targets_test: $*" >&2; exit 1; }
[ -x "$linux_out/mailpack" ] || skip "no Linux mailpack in $linux_out"
[ -f "$win_out/mailpack.exe" ] && [ -f "$win_out/companions/windows/expvw32.exe" ] ||
  skip "no Windows build with its companions in $win_out (cmake --build --preset win32)"
for tool in wine osslsigncode openssl unzip 7z; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tralvo-targets-XXXXXX")
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$prefix/system.reg" ] && export WINEPREFIX=$prefix || export WINEPREFIX=$work/wineprefix
win() { wine "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# The same tree for both: names outside ASCII, a folder, an empty file.
src=$work/src
mkdir -p "$src/sous-dossier" "$src/日本"
printf 'alpha\n' >"$src/a.txt"
printf 'é ü\n' >"$src/Ünïcödé.txt"
printf 'deep\n' >"$src/sous-dossier/Café.txt"
printf '語\n' >"$src/日本/語.txt"
: >"$src/empty.txt"
head -c 200000 /dev/urandom >"$src/noise.bin"
cd "$work"

# --- Linux mailpack, for Windows.
"$linux_out/mailpack" -q --for windows --src "$src" --out linux-made.exe --cmd a.txt ||
  fail "mailpack --for windows failed"
[ "$(head -c 2 linux-made.exe)" = MZ ] || fail "the Windows package does not start with MZ"
pe=$(od -An -tu4 -j60 -N4 linux-made.exe | tr -d ' ')
[ "$(dd if=linux-made.exe bs=1 skip="$pe" count=4 2>/dev/null | od -An -c | tr -d ' ')" = 'PE\0\0' ] ||
  fail "the Windows package has no PE header"
list=$(win linux-made.exe --list) || fail "--list under Wine failed: $list"
for name in a.txt Ünïcödé.txt sous-dossier/Café.txt 日本/語.txt; do
  grep -qF "$name" <<<"$list" || fail "--list does not show $name: $list"
done
check=$(win linux-made.exe --check) || fail "--check under Wine failed: $check"
grep -q "6 files, all intact" <<<"$check" || fail "--check said: $check"
grep -qx "not signed" <<<"$check" || fail "--check does not say it is not signed: $check"
win linux-made.exe --extract from-linux >/dev/null || fail "--extract under Wine failed"
diff -r "$src" from-linux || fail "the extracted files differ from the sources"

# --- mailpack.exe under Wine, the same tree: the same files.
win "$win_out/mailpack.exe" -q --src "$src" --out wine-made.exe --cmd a.txt >/dev/null ||
  fail "mailpack.exe under Wine failed"
win wine-made.exe --extract from-wine >/dev/null || fail "the Windows-made package did not extract"
diff -r from-wine from-linux || fail "the two Windows packages hold different files"
[ "$(win wine-made.exe --list)" = "$list" ] || fail "the two Windows packages list differently"
# The short build: the package inside a ZIP archive, 8.3 names.
"$linux_out/mailpack" -q --short --for windows --src "$src" --out short.zip ||
  fail "mailpack --short --for windows failed"
mkdir short && (cd short && unzip -q ../short.zip) || fail "short.zip does not unzip"
inner=$(ls short)
[ "$(head -c 2 "short/$inner")" = MZ ] || fail "the short package does not start with MZ"
win "short/$inner" --check | grep -q "all intact" || fail "the short Windows package does not check"

# --- mailpack.exe under Wine, for Linux: runs here.
win "$win_out/mailpack.exe" -q --for linux --src "$src" --out wine-for-linux.exe >/dev/null ||
  fail "mailpack.exe --for linux failed"
chmod +x wine-for-linux.exe
[ "$(head -c 4 wine-for-linux.exe | od -An -c | tr -d ' ')" = '177ELF' ] ||
  fail "the Linux package is not an ELF program"
./wine-for-linux.exe --check | grep -q "6 files, all intact" || fail "the Linux package does not check"
./wine-for-linux.exe --extract linux-from-wine >/dev/null || fail "the Linux package did not extract"
diff -r "$src" linux-from-wine || fail "the Linux package holds other files"

# --- Signed.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Tralvo test signer" 2>/dev/null || fail "openssl could not make a test certificate"
osslsigncode sign -certs cert.pem -key key.pem -n "trip" -in linux-made.exe -out signed.exe >/dev/null ||
  fail "osslsigncode could not sign the package"
osslsigncode verify -CAfile cert.pem -in signed.exe >/dev/null || fail "osslsigncode verify failed"
check=$(win signed.exe --check) || fail "--check of the signed package failed: $check"
grep -q "6 files, all intact" <<<"$check" || fail "--check of the signed package said: $check"
grep -q "^signed: " <<<"$check" || fail "--check does not say it is signed: $check"
[ "$(win signed.exe --list)" = "$list" ] || fail "the signed package lists differently"
win signed.exe --extract from-signed >/dev/null || fail "the signed package did not extract"
diff -r "$src" from-signed || fail "the signed package extracted other files"
# unzip warns about the bytes in front of the archive (exit 1) and goes on.
status=0
unzip -tq signed.exe >/dev/null 2>&1 || status=$?
[ "$status" -le 1 ] || fail "unzip cannot test the signed package (exit $status)"
listing=$(unzip -l signed.exe 2>/dev/null) || true
grep -qF "sous-dossier/Café.txt" <<<"$listing" || fail "unzip does not list the signed package: $listing"
7z t signed.exe >/dev/null || fail "7z cannot test the signed package"
7z l signed.exe | grep -qF "日本/語.txt" || fail "7z does not list the signed package"

# A flipped byte in the payload (inside noise.bin's data) is damage.
offset=$(python3 - signed.exe <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
name = b'noise.bin'
at = d.find(b'PK\x03\x04')
while at >= 0:
    n, x = struct.unpack_from('<HH', d, at + 26)
    if d[at + 30:at + 30 + n] == name:
        print(at + 30 + n + x + 1000)
        break
    at = d.find(b'PK\x03\x04', at + 4)
PY
)
[ -n "$offset" ] || fail "noise.bin's data not found in the signed package"
cp signed.exe flipped.exe
byte=$(od -An -tu1 -j"$offset" -N1 flipped.exe | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte ^ 0xFF) & 0xFF )))" |
  dd of=flipped.exe bs=1 seek="$offset" conv=notrunc 2>/dev/null
if check=$(win flipped.exe --check); then fail "--check passed a flipped payload byte: $check"; fi
grep -q "damaged: noise.bin" <<<"$check" || fail "--check did not name noise.bin: $check"

# A damaged certificate table is damage too.
cp signed.exe cut.exe
truncate -s -16 cut.exe
if check=$(win cut.exe --check); then fail "--check passed a cut certificate table: $check"; fi
grep -q "damaged package: the certificate table" <<<"$check" || fail "--check of a cut signature said: $check"

# 32-bit Linux, when its companions were made (scripts/companions linux32).
if "$linux_out/mailpack" -q --for linux32 --src "$src" --out for-linux32.exe 2>/dev/null; then
  chmod +x for-linux32.exe
  ./for-linux32.exe --check | grep -q "6 files, all intact" || fail "the 32-bit Linux package does not check"
fi
echo "targets_test: ok"
