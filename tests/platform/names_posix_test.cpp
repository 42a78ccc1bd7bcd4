// Short names, alias resolution, full paths and the current directory of the
// POSIX body.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat_test::List;
using plat_test::ReadAll;
using plat_test::Short;
using testing_support::Scratch;
using testing_support::WriteFile;

// Works inside the scratch folder, so that relative paths stay short.
class Names : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_TRUE(plat::SetCwd(dir_.c_str()));
  }
};

TEST_F(Names, EachNameAloneGetsItsShortForm) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"README.TXT", "README.TXT"},        // legal 8.3 names stay as they are
      {"Mixed.Txt", "Mixed.Txt"},
      {"a", "a"},
      {"x~1", "x~1"},
      {"{$}-@.!#%", "{$}-@.!#%"},
      {"\xC3\x9Cn\xC3\xAF", "_N_~1"},  // outside ASCII: never legal, one '_' each
      {"Long Report.text", "LONGRE~1.TEX"},
      {"toolongname", "TOOLON~1"},
      {"abc.defg", "ABC~1.DEF"},
      {"a.b.c", "AB~1.C"},
      {".hidden", "HIDDEN~1"},
      {"...", "_~1"},
      {"name with+plus.tar.gz", "NAMEWI~1.GZ"},
      {"ab.c d", "AB~1.CD"},
      {"UPPER.jpeg", "UPPER~1.JPE"},
      {"noext.", "NOEXT~1"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = "f" + std::to_string(i++);
    WriteFile(dir_ / folder / c.name, "x");
    EXPECT_EQ(Short(folder + "/" + c.name), folder + "/" + c.want);
  }
}

// Where a name stops being a legal 8.3 name, and what its alias keeps: an
// alias is ASCII and 8.3, never part of a UTF-8 character.
TEST_F(Names, TheBoundariesOfShortNames) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"ABCDEFGH", "ABCDEFGH"},                     // a base of 8
      {"ABCDEFGHI", "ABCDEF~1"},                    // of 9
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},             // 8 and 3
      {"ABCDEFGH.TEXT", "ABCDEF~1.TEX"},            // 8 and 4
      {"A.B", "A.B"},                               // 1 and 1
      {".TXT", "TXT~1"},                            // no base
      {"ABC.", "ABC~1"},                            // an empty extension
      {"caf\xC3\xA9.txt", "CAF_~1.TXT"},            // a 2-byte character
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__~1"},           // two 3-byte characters
      {"\xE8\xAA\x9E.txt", "_~1.TXT"},               // a 3-byte base of one character
      {"emoji\xF0\x9F\x98\x80name.txt", "EMOJI_~1.TXT"},  // a 4-byte one past the cut
      {"abcde\xF0\x9F\x98\x80.txt", "ABCDE_~1.TXT"},    // one at the cut itself
      {"a.t\xC3\xA9t", "A~1.T_T"},                 // in the extension
      {"a.\xF0\x9F\x98\x80", "A~1._"},               // an extension of one character
      {"bad\xFF\xC3.txt", "BAD__~1.TXT"},           // bytes that are no UTF-8: one each
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = "b" + std::to_string(i++);
    WriteFile(dir_ / folder / c.name, c.name);
    const std::string alias = Short(folder + "/" + c.name);
    EXPECT_EQ(alias, folder + "/" + c.want);
    for (char ch : alias) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << alias;
    EXPECT_EQ(ReadAll(folder + "/" + c.want), c.name);
  }
}

TEST_F(Names, NamesThatBeginAlikeGetDistinctAliases) {
  WriteFile(dir_ / "d" / "Long Report.text", "1");
  WriteFile(dir_ / "d" / "Long Report 2.text", "2");
  WriteFile(dir_ / "d" / "LONGRE~1.TEX", "legal");  // a legal name holds its alias
  // Byte order: "Long Report 2.text" comes before "Long Report.text".
  EXPECT_EQ(Short("d/Long Report 2.text"), "d/LONGRE~2.TEX");
  EXPECT_EQ(Short("d/Long Report.text"), "d/LONGRE~3.TEX");
  EXPECT_EQ(ReadAll("d/LONGRE~1.TEX"), "legal");
  EXPECT_EQ(ReadAll("d/LONGRE~2.TEX"), "2");
  EXPECT_EQ(ReadAll("d/longre~3.tex"), "1");

  // Past nine, the base gives way to the digits.
  for (int n = 0; n < 12; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "abcdefgh%02d", n);
    WriteFile(dir_ / "many" / name, name);
  }
  EXPECT_EQ(Short("many/abcdefgh00"), "many/ABCDEF~1");
  EXPECT_EQ(Short("many/abcdefgh08"), "many/ABCDEF~9");
  EXPECT_EQ(Short("many/abcdefgh09"), "many/ABCDE~10");
  EXPECT_EQ(Short("many/abcdefgh11"), "many/ABCDE~12");
}

TEST_F(Names, ShortFormsAreStableAndKeepTheSeparators) {
  WriteFile(dir_ / "Long Folder Name" / "Long File Name.dat", "data");
  const std::string file = "Long Folder Name\\Long File Name.dat";
  EXPECT_EQ(Short(file), "LONGFO~1\\LONGFI~1.DAT");
  EXPECT_EQ(Short(file), Short(file));
  EXPECT_EQ(Short("./Long Folder Name//Long File Name.dat"), "./LONGFO~1//LONGFI~1.DAT");
  EXPECT_EQ(Short("Long Folder Name/../Long Folder Name/"), "LONGFO~1/../LONGFO~1/");

  // The folder's short form is a prefix of the short forms beneath it.
  const std::string absFolder = Path("Long Folder Name") + "/";
  const std::string absShort = Short(absFolder);
  EXPECT_EQ(absShort.substr(absShort.size() - 9), "LONGFO~1/");
  EXPECT_EQ(Short(absFolder + "Long File Name.dat"), absShort + "LONGFI~1.DAT");
  // Aliases are accepted in any case; a long name only as spelled.
  EXPECT_EQ(Short("longfo~1\\Long File Name.dat"), "longfo~1\\LONGFI~1.DAT");
  EXPECT_EQ(Short("longfo~1\\longfi~1.dat"), "longfo~1\\longfi~1.dat");
  EXPECT_EQ(Short("longfo~1\\long file name.DAT"), "<none>");
}

TEST_F(Names, ShortPathCanWorkInPlaceAndFollowsTheLengthRule) {
  WriteFile(dir_ / "Long Report.text", "x");
  char buf[64] = "Long Report.text";
  EXPECT_EQ(plat::ShortPath(buf, buf, sizeof buf), 12u);
  EXPECT_STREQ(buf, "LONGRE~1.TEX");

  char small[8] = "keep";
  EXPECT_EQ(plat::ShortPath("Long Report.text", small, sizeof small), 13u);
  EXPECT_STREQ(small, "keep");
  EXPECT_EQ(plat::ShortPath("Long Report.text", nullptr, 0), 13u);
  char exact[13];
  EXPECT_EQ(plat::ShortPath("Long Report.text", exact, sizeof exact), 12u);
  EXPECT_STREQ(exact, "LONGRE~1.TEX");
}

TEST_F(Names, MissingPathsHaveNoShortForm) {
  WriteFile(dir_ / "Long Folder Name" / "file", "x");
  char buf[64] = "keep";
  for (const char* p : {"missing", "Long Folder Name/missing", "LONGFO~2/file",
                        "missing/../Long Folder Name", "Long Folder Name/file/", ""}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(plat::ShortPath(p, buf, sizeof buf), 0u);
  }
  EXPECT_EQ(plat::ShortPath(nullptr, buf, sizeof buf), 0u);
}

TEST_F(Names, AliasComponentsAreResolvedByEveryCall) {
  WriteFile(dir_ / "Long Folder Name" / "Long File Name.dat", "data");
  EXPECT_EQ(ReadAll("LONGFO~1\\LONGFI~1.DAT"), "data");
  EXPECT_EQ(ReadAll("longfo~1/longfi~1.dat"), "data");
  EXPECT_EQ(ReadAll("long folder name/LONG FILE NAME.DAT"), "<unreadable>");
  EXPECT_EQ(ReadAll(Short(Path("Long Folder Name/Long File Name.dat"))), "data");
  EXPECT_EQ(List("LONGFO~1/*.*"), (std::vector<std::string>{".", "..", "Long File Name.dat"}));
  EXPECT_TRUE(plat::PathAttributes("LONGFO~1") & plat::kAttrDirectory);

  // A new file inside a folder named by its alias.
  plat::FileHandle h = plat::CreateAlways("LONGFO~1\\new.txt");
  ASSERT_NE(h, plat::kInvalidFile);
  plat::CloseFile(h);
  EXPECT_TRUE(fs::exists(dir_ / "Long Folder Name" / "new.txt"));
  EXPECT_TRUE(plat::MovePath("LONGFO~1/new.txt", "LONGFO~1/Renamed File"));
  EXPECT_TRUE(fs::exists(dir_ / "Long Folder Name" / "Renamed File"));
  EXPECT_TRUE(plat::DeletePath("LONGFO~1/RENAME~1"));
  EXPECT_FALSE(fs::exists(dir_ / "Long Folder Name" / "Renamed File"));

  ASSERT_TRUE(plat::SetCwd("LONGFO~1"));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "Long Folder Name"));
  EXPECT_EQ(ReadAll("LONGFI~1.DAT"), "data");
}

// Only alias components are matched without regard to case: a name that
// differs from an entry in case is another name, never that entry.
TEST_F(Names, ANameInAnotherCaseIsAnotherName) {
  WriteFile(dir_ / "Photos" / "Long Picture Name.jpeg", "photo");
  WriteFile(dir_ / "c2" / "note.txt", "note");
  WriteFile(dir_ / "README.TXT", "upper");
  const struct {
    const char* path;
    const char* content;   // what reading it gives
    const char* shortForm;
    size_t listed;         // entries listed under it as a folder ("*")
  } cases[] = {
      {"Photos/Long Picture Name.jpeg", "photo", "Photos/LONGPI~1.JPE", 0},
      {"Photos/longpi~1.jpe", "photo", "Photos/longpi~1.jpe", 0},
      {"photos/Long Picture Name.jpeg", "<unreadable>", "<none>", 0},
      {"PHOTOS/LONGPI~1.JPE", "<unreadable>", "<none>", 0},
      {"Photos/long picture name.jpeg", "<unreadable>", "<none>", 0},
      {"c2/note.txt", "note", "c2/note.txt", 0},
      {"C2/note.txt", "<unreadable>", "<none>", 0},
      {"c2/NOTE.TXT", "<unreadable>", "<none>", 0},
      {"README.TXT", "upper", "README.TXT", 0},
      {"readme.txt", "<unreadable>", "<none>", 0},
      {"c2", "<unreadable>", "c2", 3},
      {"C2", "<unreadable>", "<none>", 0},
      {"photos", "<unreadable>", "<none>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ReadAll(c.path), c.content);
    EXPECT_EQ(Short(c.path), c.shortForm);
    EXPECT_EQ(List(std::string(c.path) + "/*").size(), c.listed);
    EXPECT_EQ(plat::PathAttributes(c.path) == plat::kNoAttributes,
              std::string(c.shortForm) == "<none>");
  }
  EXPECT_FALSE(plat::SetCwd("photos"));
  EXPECT_EQ(plat::OpenFolder("photos"), plat::kInvalidFolder);
  plat::FileId id;
  EXPECT_FALSE(plat::PathIdentity("C2/note.txt", &id));
  EXPECT_FALSE(plat::MovePath("c2/NOTE.TXT", "c2/moved.txt"));
  EXPECT_EQ(ReadAll("c2/note.txt"), "note");
  EXPECT_EQ(List("readme.txt"), std::vector<std::string>{});

  // Made in a folder named in another case: a new folder, never the old one.
  EXPECT_EQ(plat::CreateAlways("photos/new.txt"), plat::kInvalidFile);
  ASSERT_TRUE(plat::CreateFolder("photos"));
  plat::FileHandle h = plat::CreateAlways("photos/new.txt");
  ASSERT_NE(h, plat::kInvalidFile);
  plat::CloseFile(h);
  EXPECT_TRUE(fs::exists(dir_ / "photos" / "new.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "Photos" / "new.txt"));
  h = plat::CreateAlways("Readme.txt");
  ASSERT_NE(h, plat::kInvalidFile);
  plat::CloseFile(h);
  EXPECT_EQ(ReadAll("README.TXT"), "upper");
  EXPECT_TRUE(plat::DeletePath("Readme.txt"));
  EXPECT_FALSE(plat::DeletePath("readme.txt"));
  EXPECT_EQ(ReadAll("README.TXT"), "upper");
}

// '\' is a separator: a POSIX name that holds one cannot be named, so it is
// neither listed nor given an alias, and the other names keep theirs.
TEST_F(Names, ANameHoldingABackslashIsLeftOut) {
  WriteFile(dir_ / "d" / "Long Name\\one.text", "hidden");
  WriteFile(dir_ / "d" / "Long Name two.text", "two");
  WriteFile(dir_ / "d" / "a\\b", "hidden");
  EXPECT_EQ(List("d/*"), (std::vector<std::string>{".", "..", "Long Name two.text"}));
  EXPECT_EQ(List("d/*.*").size(), 3u);
  EXPECT_EQ(Short("d/Long Name two.text"), "d/LONGNA~1.TEX");
  EXPECT_EQ(ReadAll("d/LONGNA~1.TEX"), "two");
  EXPECT_EQ(ReadAll("d/LONGNA~2.TEX"), "<unreadable>");
  EXPECT_EQ(ReadAll("d/a\\b"), "<unreadable>");
}

TEST_F(Names, AChangedFolderIsListedAgain) {
  WriteFile(dir_ / "d" / "Long Report.text", "first");
  EXPECT_EQ(Short("d/Long Report.text"), "d/LONGRE~1.TEX");
  // The newcomer sorts first and takes ~1; the cached map must not hide it.
  WriteFile(dir_ / "d" / "Long Report 2.text", "second");
  EXPECT_EQ(Short("d/Long Report 2.text"), "d/LONGRE~1.TEX");
  EXPECT_EQ(Short("d/Long Report.text"), "d/LONGRE~2.TEX");
  EXPECT_EQ(ReadAll("d/LONGRE~1.TEX"), "second");
  EXPECT_EQ(ReadAll("d/LONGRE~2.TEX"), "first");
}

TEST_F(Names, AFolderOfManyLongNamesGetsUniqueAliasesThatResolve) {
  const int count = 2000;
  for (int n = 0; n < count; ++n)
    WriteFile(dir_ / "big" / ("Long name " + std::to_string(n) + ".text"), std::to_string(n));
  std::set<std::string> seen;
  for (int n = 0; n < count; ++n) {
    std::string shortForm = Short("big/Long name " + std::to_string(n) + ".text");
    ASSERT_EQ(shortForm.substr(0, 4), "big/");
    std::string alias = shortForm.substr(4);
    EXPECT_LE(alias.size(), 12u) << alias;
    EXPECT_EQ(alias.substr(alias.size() - 4), ".TEX") << alias;
    EXPECT_TRUE(seen.insert(alias).second) << alias;
    EXPECT_EQ(ReadAll(shortForm), std::to_string(n)) << alias;
  }
}

TEST_F(Names, FullPathJoinsAndNormalises) {
  const std::string cwd = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"", cwd},
      {"a", cwd + "/a"},
      {"a\\b\\..\\c", cwd + "/a/c"},
      {"./a//b/.", cwd + "/a/b"},
      {"a\\", cwd + "/a/"},
      {"..", parent},
      {"/x/../../y", "/y"},
      {"\\", "/"},
      {"/a/b/../..", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buf[1024];
    uint32_t n = plat::FullPath(c.in, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.want);
    EXPECT_EQ(n, c.want.size());
  }
  char small[4] = "abc";
  EXPECT_EQ(plat::FullPath("a", small, sizeof small), cwd.size() + 3);
  EXPECT_STREQ(small, "abc");
}

TEST_F(Names, CurrentDirectoryRoundTrip) {
  fs::create_directory(dir_ / "sub");
  ASSERT_TRUE(plat::SetCwd("sub\\"));
  char buf[1024];
  uint32_t n = plat::GetCwd(buf, sizeof buf);
  const std::string want = fs::canonical(dir_ / "sub").string();
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(n, want.size());
  EXPECT_FALSE(plat::SetCwd("missing"));
  EXPECT_EQ(fs::current_path().string(), want);

  char small[4] = "abc";
  EXPECT_EQ(plat::GetCwd(small, sizeof small), want.size() + 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(plat::GetCwd(buf, static_cast<uint32_t>(want.size())), want.size() + 1);
  EXPECT_EQ(plat::GetCwd(buf, static_cast<uint32_t>(want.size() + 1)), want.size());
}

}  // namespace
