#!/usr/bin/env bash
# The Linux and Win32 builds give the same records for the same tree, names
# outside ASCII and outside the code page included (日本/語.txt, café.txt, an
# emoji), through mailpack and mailpack.exe, read back by each system's stub;
# they may differ in member order, in the 8.3 aliases of the short build and
# in storing or deflating tiny files. A package made on Linux with a case
# pair keeps both files when the Win32 stub extracts it.
# Usage: same_records_test.sh LINUX_OUT WIN32_OUT WINEPREFIX
# Exit 77 (skipped) when Wine or the Win32 build is not there.
set -euo pipefail
lin=$1 win=$2
export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
command -v wine >/dev/null && [ -f "$win/mailpack.exe" ] && [ -f "$WINEPREFIX/system.reg" ] || exit 77

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Output without the CR that Win32 text mode adds.
crlf() { sed 's/\r$//'; }

mkdir -p tree/日本 tree/sub
printf 'go' >tree/日本/語.txt
printf 'cafe' >tree/café.txt
printf 'smile' >'tree/emoji😀name.txt'
for i in $(seq 300); do echo "line $i of a text that deflates well"; done >tree/sub/plain.txt
: >tree/empty.txt

# ---- the long build: the same files, names, sizes and times; the same summary
"$lin/mailpack" --src tree --out lin.exe 2>lin.err
wine "$win/mailpack.exe" --src tree --out win.exe 2>win.err
summary() { crlf <"$1" | sed -n 's/^mailpack: wrote [^:]*: \([0-9]* files\{0,1\}, [0-9.]* [kMGT]\{0,1\}B\) .*/\1/p'; }
[ "$(summary lin.err)" = "5 files, 11.3 kB" ] || fail "Linux summary: $(cat lin.err)"
[ "$(summary win.err)" = "$(summary lin.err)" ] || fail "Win32 summary: $(cat win.err)"
grep -q 'warning' win.err && fail "Win32 warnings: $(cat win.err)"
./lin.exe --list | sort >lin.list
wine win.exe --list | crlf | sort >win.list
diff lin.list win.list || fail "the long packages list differently"
for name in 日本/語.txt café.txt 'emoji😀name.txt' sub/plain.txt empty.txt '5 files, 11.3 kB'; do
  grep -qF "$name" win.list || fail "$name is not in the Win32 package's list"
done
[ "$(wine win.exe --check | crlf | head -n 1)" = "5 files, all intact" ] || fail "Win32 --check"
wine win.exe --extract out.win | crlf | grep -qF 'extracted 5 files' || fail "Win32 --extract"
cmp out.win/日本/語.txt tree/日本/語.txt && cmp 'out.win/emoji😀name.txt' 'tree/emoji😀name.txt' ||
  fail "Win32 --extract lost a name"

# ---- the short build: the same records apart from their aliases, each 8.3 ASCII
"$lin/mailpack" -q --short --src tree --out lin.zip
wine "$win/mailpack.exe" -q --short --src tree --out win.zip 2>win.err
grep -q . win.err && fail "mailpack.exe --short: $(cat win.err)"
mkdir lin.short win.short
(cd lin.short && unzip -q ../lin.zip && chmod +x ./*.exe && ./*.exe --list --records) >lin.records
(cd win.short && unzip -q ../win.zip && wine ./*.exe --list --records | crlf) >win.records
# Kind and size of every record but the support file (each system has its own).
shape() { grep -v 'lzexpand.dlx\|^package at' "$1" | awk '{print $1, $2}' | sort; }
diff <(shape lin.records) <(shape win.records) || fail "the short packages hold other records"
[ "$(shape win.records | wc -l)" = 7 ] || fail "the short package has $(shape win.records | wc -l) records"
for records in lin.records win.records; do
  grep -v '^package at' "$records" | awk '{print $3}' | tr '\\' '\n' | grep . | while read -r part; do
    echo "$part" | LC_ALL=C grep -Eq '^[!#$%&'"'"'()@^_`{}~0-9A-Za-z-]{1,8}(\.[!#$%&'"'"'()@^_`{}~0-9A-Za-z-]{1,3})?$' ||
      { echo "FAIL: $records: '$part' is not an 8.3 ASCII name" >&2; exit 1; }
  done
done
grep -q ' sub\\plain.txt$' win.records && grep -q ' sub\\plain.txt$' lin.records ||
  fail "a legal 8.3 path differs"

# ---- a case pair from Linux, extracted by the Win32 stub
mkdir -p mix case/Sub case/sub
cp "$lin"/mailpack "$lin"/lib*.so mix/
cp "$win"/expvw32.exe "$win"/unpack.dll "$win"/expvw.exe "$win"/lzexpand.dlx mix/
printf 'lower' >case/a.txt
printf 'UPPER' >case/A.txt
printf '1' >case/Sub/x.txt
printf '22' >case/sub/x.txt
mix/mailpack -q --src case --out case.exe
[ "$(wine case.exe --list | crlf | tail -n 1)" = "4 files, 13 bytes" ] || fail "case pair --list: $(wine case.exe --list)"
[ "$(wine case.exe --check | crlf | head -n 1)" = "4 files, all intact" ] || fail "case pair --check"
wine case.exe --extract case.out >case.log 2>&1
crlf <case.log | grep -qF "extracted 'a.txt' as 'a (2).txt'" || fail "no notice: $(cat case.log)"
crlf <case.log | grep -qF 'extracted 4 files (13 bytes) into case.out, 2 names changed' || fail "$(cat case.log)"
[ "$(cat case.out/A.txt)" = UPPER ] && [ "$(cat 'case.out/a (2).txt')" = lower ] || fail "the case pair"
[ "$(cat case.out/Sub/x.txt)" = 1 ] && [ "$(cat 'case.out/Sub/x (2).txt')" = 22 ] || fail "the pair below"
echo "same records, both builds"
