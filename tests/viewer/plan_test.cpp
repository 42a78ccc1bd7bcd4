// The plan of an extraction: names through pack's one check, the later of
// two same-named entries, renames, and the room checks before writing.
#include "plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "names.h"
#include "support/scratch.h"
#include "zipread.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

std::vector<viewer::PlanItem> Items(const std::vector<std::pair<std::string, uint64_t>>& names) {
  std::vector<viewer::PlanItem> items;
  for (const auto& n : names) {
    viewer::PlanItem it;
    it.stored = n.first;
    it.folder = !n.first.empty() && (n.first.back() == '/' || n.first.back() == '\\');
    it.size = n.second;
    it.source = items.size();
    items.push_back(it);
  }
  return items;
}

// The viewer refuses what pack's check refuses, with its reason: every
// component that Windows would read as '.' or '..' too.
TEST(ViewerNames, RefusesEveryDotComponentWithTheReason) {
  for (const char* name : {"..", ".", "...", ". .", "a/../b", "a/./b", "a/.. /b", "./a", "a\\..\\..\\b"}) {
    SCOPED_TRACE(name);
    std::string path, why;
    EXPECT_FALSE(viewer::SafeRelativePath(name, &path, &why));
    EXPECT_EQ(why, "unsafe name '" + std::string(name) + "': '.' or '..' component");
  }
  std::string path, why;
  bool renamed = true;
  ASSERT_TRUE(viewer::SafeRelativePath("Sub\\..name..\\a.txt", &path, &why, &renamed)) << why;
  EXPECT_EQ(path, "Sub/..name../a.txt");
  EXPECT_FALSE(renamed);
}

TEST(Plan, TheLaterOfTwoSameNamedEntriesIsKeptAndTheEarlierReported) {
  auto items = Items({{"a.txt", 1}, {"sub/", 0}, {"sub\\b.txt", 2}, {"a.txt", 3}, {"sub/", 0}});
  std::vector<std::string> notices;
  std::string why;
  ASSERT_TRUE(viewer::PlanNames(&items, &notices, &why)) << why;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].path, "sub/b.txt");
  EXPECT_EQ(items[0].source, 2u);
  EXPECT_EQ(items[1].path, "a.txt");
  EXPECT_EQ(items[1].source, 3u);
  EXPECT_EQ(items[1].size, 3u);
  EXPECT_EQ(items[2].path, "sub");
  EXPECT_EQ(items[2].source, 4u);
  // A repeated folder is no news; a file left out is.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "left out 'a.txt': a later entry has the same name");
}

// Two names that differ only in case are two files: a target that ignores
// case (Windows) keeps both, the later numbered as mailpack numbers a second
// file of one name, and says so; elsewhere both keep their names.
TEST(Plan, NamesThatDifferOnlyInCaseAreBothKept) {
  auto items = Items({{"a.txt", 1}, {"A.txt", 2}, {"Sub/", 0}, {"sub/x", 3}, {"SUB/X", 4},
                      {"a (2).txt", 5}, {"b", 6}, {"B/c.txt", 7}, {"a.txt", 8}});
  std::vector<std::string> notices;
  std::string why;
  ASSERT_TRUE(viewer::PlanNames(&items, &notices, &why)) << why;
  std::vector<std::string> paths;
  for (const auto& it : items) paths.push_back(it.path);
  if (pack::HostNameRules() != pack::NameRules::kWindows) {
    EXPECT_EQ(paths, (std::vector<std::string>{"A.txt", "Sub", "sub/x", "SUB/X", "a (2).txt", "b",
                                               "B/c.txt", "a.txt"}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "left out 'a.txt': a later entry has the same name");
    return;
  }
  // "a (2).txt" is an entry of its own, so the later "a.txt" becomes "a (3).txt".
  EXPECT_EQ(paths, (std::vector<std::string>{"A.txt", "Sub", "sub/x", "SUB/X (2)", "a (2).txt",
                                             "b (2)", "B/c.txt", "a (3).txt"}));
  std::vector<bool> renamed;
  for (const auto& it : items) renamed.push_back(it.renamed);
  EXPECT_EQ(renamed, (std::vector<bool>{false, false, false, true, false, true, false, true}));
  const std::string tail = "' differs from it only in case, which this file system ignores";
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "left out 'a.txt': a later entry has the same name",
                         "extracted 'SUB/X' as 'SUB/X (2)': 'sub/x" + tail,
                         "extracted 'b' as 'b (2)': 'B" + tail,
                         "extracted 'a.txt' as 'a (3).txt': 'A.txt" + tail}));
}

TEST(Plan, UnholdableCharactersAreRenamedAndReportedNotRefused) {
  auto items = Items({{"line\nbreak.txt", 4}, {"bell\x07.txt", 1}, {"fine.txt", 2}});
  std::vector<std::string> notices;
  std::string why;
  ASSERT_TRUE(viewer::PlanNames(&items, &notices, &why)) << why;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].path, "line_break.txt");
  EXPECT_TRUE(items[0].renamed);
  EXPECT_EQ(items[1].path, "bell_.txt");
  EXPECT_FALSE(items[2].renamed);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "extracted 'line\nbreak.txt' as 'line_break.txt'");
}

TEST(Plan, RefusesBeforeWriting) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> names;
    const char* reason;
  } cases[] = {
      {"traversal", {{"ok.txt", 1}, {"../escaped.txt", 1}}, "unsafe name '../escaped.txt': '.' or '..' component"},
      {"absolute", {{"/etc/x", 1}}, "unsafe name '/etc/x': absolute path"},
      {"a drive", {{"C:\\x", 1}}, "unsafe name 'C:\\x': drive letter"},
      {"a file and a folder", {{"a", 1}, {"a/b.txt", 1}}, "damaged archive: 'a' is both a file and a folder"},
      {"a file below a later file", {{"x/y/", 0}, {"x", 1}}, "'x' is both a file and a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A drive is one only where the stub runs on Windows.
    if (std::string(c.what) == "a drive" && pack::HostNameRules() != pack::NameRules::kWindows)
      continue;
    auto items = Items(c.names);
    std::vector<std::string> notices;
    std::string why;
    EXPECT_FALSE(viewer::PlanNames(&items, &notices, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

class PlanRoom : public Scratch {};

TEST_F(PlanRoom, DeclaredSizesMustFitTheFreeSpace) {
  viewer::Target target;
  std::string why;
  ASSERT_TRUE(target.Open(dir_.string(), &why)) << why;
  uint64_t free = 0;
  ASSERT_TRUE(target.FreeSpace(&free));
  auto items = Items({{"small.txt", 10}, {"huge.bin", free}, {"more.bin", free / 2 + 1}});
  std::vector<std::string> notices;
  ASSERT_TRUE(viewer::PlanNames(&items, &notices, &why)) << why;
  EXPECT_EQ(viewer::PlannedBytes(items), 10 + free + free / 2 + 1);
  EXPECT_FALSE(viewer::CheckRoom(items, &target, true, &why));
  EXPECT_EQ(why.rfind("refused: the files need ", 0), 0u) << why;
  EXPECT_NE(why.find("nothing was written"), std::string::npos) << why;
  items.resize(1);
  EXPECT_TRUE(viewer::CheckRoom(items, &target, false, &why)) << why;
}

TEST_F(PlanRoom, ExistingFilesAreFoundBeforeWritingUnlessForced) {
  WriteFile(dir_ / "sub" / "b.txt", "old");
  WriteFile(dir_ / "c.txt", "old");
  viewer::Target target;
  std::string why;
  ASSERT_TRUE(target.Open(dir_.string(), &why)) << why;
  auto items = Items({{"a.txt", 1}, {"sub/", 0}, {"sub/b.txt", 1}, {"c.txt", 1}, {"new/d.txt", 1}});
  std::vector<std::string> notices;
  ASSERT_TRUE(viewer::PlanNames(&items, &notices, &why)) << why;
  EXPECT_FALSE(viewer::CheckRoom(items, &target, false, &why));
  EXPECT_EQ(why, "refusing to overwrite " + dir_.string() + "/sub/b.txt and 1 more (use --force); "
                 "nothing was written");
  EXPECT_TRUE(viewer::CheckRoom(items, &target, true, &why)) << why;
}

}  // namespace

// The sizes in messages read as printf's "%.1f" would write them, ties and
// the edges of each unit included. A count of exactly 999.95 of a unit is
// left out (and the counts beside it too large for a double to tell apart):
// whether it still reads in that unit depends, on x87, on whether the
// quotient stayed in a register, here or in the code under test.
TEST(HumanSizes, OneDecimalAsPrintfRoundsIt) {
  std::vector<uint64_t> cases = {0, 1, 2, 999, 1000, 1049, 1050, 1051, 1149, 1150, 1250, 1350, 99949,
                                 99950, 99951, 999949, 999951, 1000000, 1049999, 1050000,
                                 999949999, 999950001, 123456789012345ull, 18446744073709551615ull,
                                 9223372036854775808ull};
  for (uint64_t b = 1000; b < 3000000; b += 997) cases.push_back(b);
  // Around k hundredths of each unit: 1.05 kB, 1.15 MB, 999.95 GB, ...
  for (uint64_t unit = 1000; unit <= 1000000000000000000ull; unit *= 1000)
    for (uint64_t k : {100ull, 105ull, 115ull, 125ull, 995ull, 99945ull, 99995ull}) {
      if (k > UINT64_MAX / (unit / 100)) continue;
      const uint64_t at = k * (unit / 100);
      for (uint64_t b = at - 2; b <= at + 2; ++b)
        if (k != 99995 || (b != at && at < (uint64_t{1} << 53))) cases.push_back(b);
    }
  const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  for (uint64_t bytes : cases) {
    SCOPED_TRACE(bytes);
    std::string want;
    if (bytes < 1000) {
      want = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    } else {
      double v = static_cast<double>(bytes) / 1000.0;
      size_t u = 0;
      while (v >= 999.95 && u + 1 < 6) {
        v /= 1000.0;
        ++u;
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
      want = buf;
    }
    EXPECT_EQ(viewer::HumanSize(bytes), want);
  }
}
