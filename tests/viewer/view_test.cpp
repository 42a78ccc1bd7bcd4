// The no-argument mode: one folder per package below the cache, reused while
// intact, replaced when the package changes or the folder is damaged, never
// left half made; the index page beside the files, where no entry can be.
#include "view.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>
#include <string>

#include "support/run_program.h"
#include "support/zip_contents.h"
#include "viewer/view_fixture.h"

namespace {

using namespace testing_support;

TEST_F(ViewMode, SecondViewReusesTheFirstFolder) {
  viewer::Package pkg = Build();
  viewer::ViewPlace first = Prepare(pkg);
  EXPECT_FALSE(first.reused);
  EXPECT_EQ(first.document, "readme.txt");
  EXPECT_EQ(ReadFile(fs::path(first.files) / "readme.txt"), "hello\n");
  EXPECT_EQ(Names(first.folder), (std::set<std::string>{"files", "index.html", "stamp"}));
  plat::FileId before = Identity(fs::path(first.files) / "photo 67.png");

  viewer::ViewPlace second = Prepare(pkg);
  EXPECT_TRUE(second.reused);
  EXPECT_EQ(second.folder, first.folder);
  EXPECT_EQ(second.document, "readme.txt");
  EXPECT_EQ(Identity(fs::path(second.files) / "photo 67.png"), before);
  ExpectOneFolder(second);

  std::string page = ReadFile(first.page);
  EXPECT_NE(page.find("<title>trip</title>"), std::string::npos);
  EXPECT_LT(page.find("files/photo%207.png"), page.find("files/photo%2067.png"));
  EXPECT_NE(page.find("href=\"files/Trip/notes.txt\""), std::string::npos);
}

TEST_F(ViewMode, ChangedPackageReplacesTheFolder) {
  viewer::ViewPlace first = Prepare(Build());
  WriteFile(src_ / "readme.txt", "hello again\n");
  WriteFile(src_ / "added.txt", "new");
  fs::remove(src_ / "Trip" / "notes.txt");
  viewer::ViewPlace second = Prepare(Build("added.txt"));
  EXPECT_FALSE(second.reused);
  EXPECT_EQ(second.folder, first.folder);
  EXPECT_EQ(second.document, "added.txt");
  EXPECT_EQ(ReadFile(fs::path(second.files) / "readme.txt"), "hello again\n");
  EXPECT_FALSE(fs::exists(fs::path(second.files) / "Trip" / "notes.txt"));
  EXPECT_NE(ReadFile(second.page).find("added.txt"), std::string::npos);
  ExpectOneFolder(second);
}

TEST_F(ViewMode, ShortNamePackageIsViewedUnderItsShortNames) {
  std::string zip = Path("mail.zip");
  std::string ini = Path("short.ini");
  WriteFile(ini, "[MailPack]\nSrcDir=" + src_.string() + "\nDestDir=" + zip + "\n");
  ASSERT_EQ(lib_.makeExe(const_cast<char*>(ini.c_str())), 1);
  bool ok = false;
  std::string why;
  auto entries = ReaderZipEntries(zip, &ok, &why);
  ASSERT_TRUE(ok) << why;
  ASSERT_EQ(entries.size(), 1u);
  std::string file = Path("SHORT.EXE");
  WriteFile(file, entries.begin()->second);
  viewer::Package pkg;
  ASSERT_TRUE(viewer::ReadPackage(file, &pkg, &why)) << why;

  viewer::ViewPlace place = Prepare(pkg);
  EXPECT_FALSE(place.reused);
  // Names that are legal 8.3 names already stay as they are; others get aliases.
  EXPECT_EQ(ReadFile(fs::path(place.files) / "readme.txt"), "hello\n");
  std::string page = ReadFile(place.page);
  EXPECT_NE(page.find("<title>SHORT</title>"), std::string::npos);
  EXPECT_NE(page.find("href=\"files/Trip/notes.txt\""), std::string::npos) << page;
  // The pictures' aliases keep their extension, so they are pictures still.
  size_t pictures = 0;
  for (size_t at = page.find("<img src=\"files/"); at != std::string::npos;
       at = page.find("<img src=\"files/", at + 1))
    ++pictures;
  EXPECT_EQ(pictures, 2u);
  EXPECT_EQ(page.find("<img src=\"files/readme.txt\""), std::string::npos);
  EXPECT_TRUE(Prepare(pkg).reused);
}

TEST_F(ViewMode, SameSizesAndTimeButOtherContentIsAnotherPackage) {
  viewer::Package pkg = Build();
  int64_t time = 0;
  ASSERT_TRUE(plat::PathModTime(pkg.path.c_str(), &time));
  EXPECT_FALSE(Prepare(pkg).reused);
  WriteFile(src_ / "readme.txt", "HELLO\n");
  viewer::Package again = Build();
  ASSERT_TRUE(plat::SetPathModTime(again.path.c_str(), time));
  ASSERT_EQ(again.fileSize, pkg.fileSize);
  viewer::ViewPlace place = Prepare(again);
  EXPECT_FALSE(place.reused);
  EXPECT_EQ(ReadFile(fs::path(place.files) / "readme.txt"), "HELLO\n");
}

TEST_F(ViewMode, DamagedFolderIsExtractedAgain) {
  viewer::Package pkg = Build();
  struct Case {
    const char* what;
    std::function<void(const viewer::ViewPlace&)> damage;
  } cases[] = {
      {"a file removed",
       [](const viewer::ViewPlace& p) { fs::remove(fs::path(p.files) / "readme.txt"); }},
      {"a file cut short",
       [](const viewer::ViewPlace& p) {
         WriteFile(fs::path(p.files) / "Trip" / "notes.txt", "no");
       }},
      {"a file turned into a folder",
       [](const viewer::ViewPlace& p) {
         fs::remove(fs::path(p.files) / "photo 7.png");
         fs::create_directories(fs::path(p.files) / "photo 7.png");
       }},
      {"the files folder gone", [](const viewer::ViewPlace& p) { fs::remove_all(p.files); }},
      {"the page gone", [](const viewer::ViewPlace& p) { fs::remove(p.page); }},
      {"no stamp", [](const viewer::ViewPlace& p) { fs::remove(fs::path(p.folder) / "stamp"); }},
      {"a stamp cut short",
       [](const viewer::ViewPlace& p) {
         fs::path stamp = fs::path(p.folder) / "stamp";
         std::string s = ReadFile(stamp);
         WriteFile(stamp, s.substr(0, s.size() - 4));
       }},
      {"a stamp of another package",
       [](const viewer::ViewPlace& p) {
         fs::path stamp = fs::path(p.folder) / "stamp";
         std::string s = ReadFile(stamp);
         s[s.find("key ") + 4] ^= 1;
         WriteFile(stamp, s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer::ViewPlace first = Prepare(pkg);
    c.damage(first);
    viewer::ViewPlace again = Prepare(pkg);
    EXPECT_FALSE(again.reused);
    EXPECT_EQ(ReadFile(fs::path(again.files) / "readme.txt"), "hello\n");
    EXPECT_EQ(ReadFile(fs::path(again.files) / "Trip" / "notes.txt"), "notes");
    EXPECT_TRUE(fs::is_regular_file(fs::path(again.files) / "photo 7.png"));
    EXPECT_TRUE(fs::is_regular_file(again.page));
    ExpectOneFolder(again);
    EXPECT_TRUE(Prepare(pkg).reused);
  }
}

TEST_F(ViewMode, EntriesNamedLikeThePageOrTheStampStayEntries) {
  WriteFile(src_ / "index.html" / "inside.txt", "a folder named like the page");
  WriteFile(src_ / "stamp", "a file named like the stamp");
  WriteFile(src_ / "files" / "index.html", "<p>the sender's own page</p>");
  viewer::ViewPlace place = Prepare(Build());
  EXPECT_EQ(ReadFile(fs::path(place.files) / "index.html" / "inside.txt"),
            "a folder named like the page");
  EXPECT_EQ(ReadFile(fs::path(place.files) / "stamp"), "a file named like the stamp");
  EXPECT_EQ(ReadFile(fs::path(place.files) / "files" / "index.html"),
            "<p>the sender's own page</p>");
  std::string page = ReadFile(place.page);
  EXPECT_NE(page.find("href=\"files/index.html/inside.txt\""), std::string::npos);
  EXPECT_NE(page.find("href=\"files/files/index.html\""), std::string::npos);
}

TEST_F(ViewMode, FailedExtractionLeavesNothingAndKeepsNoHalfFolder) {
  viewer::Package pkg = Build();
  viewer::ViewPlace place = Prepare(pkg);
  // The same package with a byte of its payload's first entry flipped, and a
  // later time: the key changes and the entry fails its check.
  const viewer::Record* zip = nullptr;
  for (const viewer::Record& r : pkg.records) zip = r.kind == 1 ? &r : zip;
  ASSERT_NE(zip, nullptr);
  std::string bytes = ReadFile(pkg.path);
  size_t header = static_cast<size_t>(zip->contentOffset);
  ASSERT_EQ(bytes.substr(header, 4), "PK\x03\x04");
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  bytes[header + 30 + u16(header + 26) + u16(header + 28) + 2] ^= 0x55;
  WriteFile(pkg.path, bytes);
  int64_t time = 0;
  ASSERT_TRUE(plat::PathModTime(pkg.path.c_str(), &time));
  ASSERT_TRUE(plat::SetPathModTime(pkg.path.c_str(), time + 100));

  viewer::ViewPlace again;
  std::string error;
  EXPECT_FALSE(viewer::PrepareView(pkg, root_.string(), &again, &error));
  EXPECT_FALSE(error.empty());
  std::string name = fs::path(place.folder).filename().string();
  EXPECT_EQ(Names(root_), (std::set<std::string>{name + ".lock"}));
}

TEST_F(ViewMode, LeftoversOfAnInterruptedViewAreRemoved) {
  viewer::Package pkg = Build();
  std::string name = viewer::ViewFolderName(pkg);
  WriteFile(root_ / (name + ".part1") / "files" / "half.txt", "half");
  WriteFile(root_ / (name + ".old3") / "stamp", "old");
  viewer::ViewPlace place = Prepare(pkg);
  EXPECT_FALSE(place.reused);
  ExpectOneFolder(place);
}

TEST_F(ViewMode, StaleLeftoversOfAnyPackageAreRemovedOnAView) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t twoDays = 2 * 24 * 60 * 60;
  const struct {
    const char* name;
    int64_t age;
    bool kept;
  } cases[] = {
      {"other-0123456789abcdef.part2", twoDays, false},
      {"other-0123456789abcdef.old1", twoDays, false},
      {"young-0123456789abcdef.part1", 60, true},  // may be a view being made
      {"notes.partial", twoDays, true},
      {"plain.part", twoDays, true},
      {".part7", twoDays, true},
  };
  for (const auto& c : cases) {
    WriteFile(root_ / c.name / "files" / "half.txt", "half");
    ASSERT_TRUE(plat::SetPathModTime((root_ / c.name).string().c_str(), now - c.age));
  }
  viewer::ViewPlace place = Prepare(Build());
  EXPECT_FALSE(place.reused);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(root_ / c.name), c.kept);
  }
}

TEST(ViewFolderNames, FolderNamesAreSafeAndDependOnThePlace) {
  struct Case {
    const char* path;
    const char* prefix;
  } cases[] = {
      {"/mail/trip.exe", "trip-"},
      {"/mail/Summer 2026.exe", "Summer-2026-"},
      {"/mail/../x/a.b.c.exe", "a-b-c-"},
      {"/mail/caf\xC3\xA9 & co.exe", "caf-co-"},
      {"/mail/.exe", "exe-"},
      {"/mail/\xC3\xA9.exe", "package-"},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    viewer::Package pkg;
    pkg.path = c.path;
    std::string name = viewer::ViewFolderName(pkg);
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string(c.prefix).size() + 16);
    EXPECT_EQ(
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
        std::string::npos);
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), sizeof cases / sizeof cases[0]);
}

TEST(ViewRemoval, RemoveTreeNeverFollowsALink) {
  fs::path dir = MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir / "keep" / "precious.txt", "keep me");
  WriteFile(dir / "gone" / "a" / "b.txt", "b");
  std::error_code ec;
  fs::create_directory_symlink(dir / "keep", dir / "gone" / "a" / "link", ec);
  bool linked = !ec;
  EXPECT_TRUE(viewer::RemoveTree((dir / "gone").string()));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_EQ(ReadFile(dir / "keep" / "precious.txt"), "keep me");
  EXPECT_TRUE(viewer::RemoveTree((dir / "missing").string()));
  fs::remove_all(dir, ec);
  if (!linked) GTEST_SKIP() << "no folder links here";
}

// The stub itself, twice, where there is no desktop: it says where the files
// are, and the second run reuses them.
TEST_F(ViewMode, StubSaysWhereTheFilesAreAndReusesThem) {
  if (std::string(TRALVO_NO_DESKTOP_PREFIX).empty())
    GTEST_SKIP() << "the stub cannot be started without a desktop here";
  std::string pkg = Build("").path;
  std::string prefix =
      std::string(TRALVO_NO_DESKTOP_PREFIX) + " XDG_CACHE_HOME=" + Quote(Path("xdg"));
  RunResult first = RunProgram(pkg, "", dir_.string() + ".out", prefix);
  ASSERT_EQ(first.status, 0) << first.output;
  RunResult second = RunProgram(pkg, "", dir_.string() + ".out", prefix);
  ASSERT_EQ(second.status, 0) << second.output;

  fs::path views = dir_ / "xdg" / "tralvo32-view";
  std::set<std::string> names = Names(views);
  ASSERT_EQ(names.size(), 2u);
  std::string folder = (views / *names.begin()).string();  // the folder sorts before its lock
  EXPECT_EQ(first.output, "extracted into " + folder + "/files\nopen " + folder + "/index.html\n");
  EXPECT_EQ(second.output,
            "already extracted into " + folder + "/files\nopen " + folder + "/index.html\n");
}

}  // namespace
