// UTF-8 names: listed and opened without loss on both bodies, and the
// conversions to and from the code page on the names every code page holds.
#include <algorithm>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

const char kCafe[] = "caf\xC3\xA9.txt";                        // café.txt
const char kJapanese[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";  // 日本語.txt

std::vector<std::string> ListUtf8(const std::string& pattern) {
  std::vector<std::string> names;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirstUtf8(pattern.c_str(), &d);
  if (!h) return names;
  do {
    names.push_back(d.name);
  } while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  return names;
}

std::string ReadUtf8(const std::string& path) {
  plat::FileHandle h = plat::OpenReadUtf8(path.c_str());
  if (h == plat::kInvalidFile) return "<unreadable>";
  char buf[64];
  uint32_t got = 0;
  bool ok = plat::ReadBytes(h, buf, sizeof buf, &got);
  plat::CloseFile(h);
  return ok ? std::string(buf, got) : "<unreadable>";
}

using Utf8 = Scratch;

TEST_F(Utf8, NamesOutsideTheCodePageAreListedAndOpened) {
  const std::string folder = dir_.u8string();
  WriteFile(dir_ / fs::u8path(kCafe), "cafe");
  WriteFile(dir_ / fs::u8path(kJapanese), "nihongo");
  WriteFile(dir_ / "plain.txt", "plain");
  std::vector<std::string> names = ListUtf8(folder + "/*");
  for (const char* want : {kCafe, kJapanese, "plain.txt"}) {
    SCOPED_TRACE(want);
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end());
  }
  EXPECT_EQ(ReadUtf8(folder + "/" + kCafe), "cafe");
  EXPECT_EQ(ReadUtf8(folder + "/" + kJapanese), "nihongo");
  EXPECT_EQ(ReadUtf8(folder + "/missing.txt"), "<unreadable>");
  // One entry named in full, as a pattern without wildcards.
  EXPECT_EQ(ListUtf8(folder + "/" + kJapanese), std::vector<std::string>{kJapanese});
}

TEST_F(Utf8, AsciiConvertsBothWaysUnchangedWithTheLengthRule) {
  const std::string path = "C:\\Data\\plain name.txt";
  char buf[64];
  EXPECT_EQ(plat::CodePageToUtf8(path.c_str(), buf, sizeof buf), path.size());
  EXPECT_EQ(std::string(buf), path);
  EXPECT_EQ(plat::Utf8ToCodePage(path.c_str(), buf, sizeof buf), path.size());
  EXPECT_EQ(std::string(buf), path);
  // Too small: the size needed, with the zero.
  EXPECT_EQ(plat::Utf8ToCodePage(path.c_str(), buf, 4), path.size() + 1);
  EXPECT_EQ(plat::CodePageToUtf8("", buf, sizeof buf), 0u);
  EXPECT_EQ(plat::CodePageToUtf8(nullptr, buf, sizeof buf), 0u);
}

}  // namespace
