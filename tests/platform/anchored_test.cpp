// Anchored folders: one component at a time below an open folder; files made
// new or replaced, never a folder; attributes and times of entries; listings.
#include <cstring>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Exercises plat's folder-handle calls in a scratch folder: entering and making subfolders,
// creating, reading and moving files, setting times and listing. The fixture holds that folder
// open as root_; tests open further handles below it and close those themselves. Results are
// largely checked by path, through ReadFile, fs or plat's path calls, so that a handle call is not
// judged by its own answer alone. WriteText takes over the file handle it is given, which must not
// be used after the call.
bool WriteText(plat::FileHandle h, const std::string& text) {
  uint32_t put = 0;
  bool ok = plat::WriteBytes(h, text.data(), static_cast<uint32_t>(text.size()), &put);
  // The close stands first in the expression: the other way round, a failed write would skip it
  // through short-circuiting and leak the handle.
  return plat::CloseFile(h) && ok;
}

class Anchored : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    root_ = plat::OpenFolder(dir_.string().c_str());
    ASSERT_NE(root_, plat::kInvalidFolder);
  }
  void TearDown() override {
    plat::CloseFolder(root_);
    Scratch::TearDown();
  }
  // Stays kInvalidFolder if SetUp fails to open the folder, and TearDown still passes it to
  // CloseFolder; the next test closes that value directly as well.
  plat::FolderHandle root_ = plat::kInvalidFolder;
};

TEST_F(Anchored, FoldersAreMadeAndEnteredOneComponentAtATime) {
  EXPECT_EQ(plat::OpenSubFolder(root_, "a", false), plat::kInvalidFolder);
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
  plat::FolderHandle a = plat::OpenSubFolder(root_, "a", true);
  ASSERT_NE(a, plat::kInvalidFolder);
  plat::FolderHandle b = plat::OpenSubFolder(a, "b", true);
  ASSERT_NE(b, plat::kInvalidFolder);
  plat::FileHandle f = plat::CreateFileIn(b, "c.txt", false);
  ASSERT_NE(f, plat::kInvalidFile);
  EXPECT_TRUE(WriteText(f, "deep"));
  plat::CloseFolder(b);
  // An existing folder is entered again, created or not.
  plat::FolderHandle again = plat::OpenSubFolder(a, "b", true);
  EXPECT_NE(again, plat::kInvalidFolder);
  plat::CloseFolder(again);
  plat::CloseFolder(a);
  plat::CloseFolder(plat::kInvalidFolder);
  EXPECT_EQ(ReadFile(Path("a/b/c.txt")), "deep");
}

TEST_F(Anchored, ANewFileRefusesWhatIsThereUnlessReplacing) {
  WriteFile(Path("x.txt"), "old");
  EXPECT_EQ(plat::CreateFileIn(root_, "x.txt", false), plat::kInvalidFile);
  EXPECT_EQ(ReadFile(Path("x.txt")), "old");
  plat::FileHandle f = plat::CreateFileIn(root_, "x.txt", true);
  ASSERT_NE(f, plat::kInvalidFile);
  EXPECT_TRUE(WriteText(f, "new"));
  EXPECT_EQ(ReadFile(Path("x.txt")), "new");
  // A folder is never replaced, nor a file made a folder.
  ASSERT_TRUE(plat::CreateFolder(Path("sub").c_str()));
  // Replacing is allowed in this call, so the refusal is about the entry being a folder, not
  // merely about the name being taken.
  EXPECT_EQ(plat::CreateFileIn(root_, "sub", true), plat::kInvalidFile);
  EXPECT_EQ(plat::PathAttributes(Path("sub").c_str()) & plat::kAttrDirectory,
            plat::kAttrDirectory);
  EXPECT_EQ(plat::OpenSubFolder(root_, "x.txt", true), plat::kInvalidFolder);
}

TEST_F(Anchored, OnlySingleComponentsAreTaken) {
  // With sub really there, "sub/x" has an existing parent, so its refusal below comes from the
  // form of the name and not from a missing folder.
  ASSERT_TRUE(plat::CreateFolder(Path("sub").c_str()));
  // Both separators are refused on every platform, although '\\' is an ordinary name character on
  // POSIX.
  for (const char* name : {"", ".", "..", "sub/x", "sub\\x", "../x", "/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(plat::OpenSubFolder(root_, name, true), plat::kInvalidFolder);
    EXPECT_EQ(plat::CreateFileIn(root_, name, true), plat::kInvalidFile);
    EXPECT_EQ(plat::AttributesIn(root_, name), plat::kNoAttributes);
    EXPECT_FALSE(plat::SetModTimeIn(root_, name, 0));
    EXPECT_EQ(plat::OpenReadIn(root_, name), plat::kInvalidFile);
  }
  EXPECT_EQ(plat::OpenSubFolder(plat::kInvalidFolder, "a", true), plat::kInvalidFolder);
  EXPECT_EQ(plat::CreateFileIn(root_, nullptr, true), plat::kInvalidFile);
  EXPECT_EQ(plat::OpenFolder(Path("missing").c_str()), plat::kInvalidFolder);
  WriteFile(Path("file"), "f");
  EXPECT_EQ(plat::OpenFolder(Path("file").c_str()), plat::kInvalidFolder);
}

TEST_F(Anchored, AttributesAndTimesOfEntries) {
  WriteFile(Path("f.txt"), "f");
  ASSERT_TRUE(plat::CreateFolder(Path("d").c_str()));
  // Masked to the two bits that matter here, since an entry may carry other attributes too.
  EXPECT_EQ(plat::AttributesIn(root_, "f.txt") & (plat::kAttrDirectory | plat::kAttrReparsePoint),
            0u);
  EXPECT_EQ(plat::AttributesIn(root_, "d") & plat::kAttrDirectory, plat::kAttrDirectory);
  EXPECT_EQ(plat::AttributesIn(root_, "none"), plat::kNoAttributes);
  const int64_t when = 1000000000;  // 2001-09-09
  EXPECT_TRUE(plat::SetModTimeIn(root_, "f.txt", when));
  // A time of its own for the folder: got is reused below, so a PathModTime that left it untouched
  // would still show f.txt's 1000000000 and not 1000000002.
  EXPECT_TRUE(plat::SetModTimeIn(root_, "d", when + 2));
  int64_t got = 0;
  EXPECT_TRUE(plat::PathModTime(Path("f.txt").c_str(), &got));
  EXPECT_EQ(got, when);
  EXPECT_TRUE(plat::PathModTime(Path("d").c_str(), &got));
  EXPECT_EQ(got, when + 2);
  EXPECT_FALSE(plat::SetModTimeIn(root_, "none", when));
}

TEST_F(Anchored, AFileIsReadInsideItsFolderNeverAFolder) {
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, "\x9Fe"
  // would be read as one escape and swallow the 'e'.
  const std::string wide = "gr\xC3\xBC\xC3\x9F" "e.txt";
  WriteFile(Path("sub/inside.txt"), "inside");
  WriteFile(dir_ / "sub" / fs::u8path(wide), "utf-8");
  // Opened without create: sub exists already because writing the files into it made it.
  plat::FolderHandle sub = plat::OpenSubFolder(root_, "sub", false);
  ASSERT_NE(sub, plat::kInvalidFolder);
  for (const std::string& name : {std::string("inside.txt"), wide}) {
    SCOPED_TRACE(name);
    plat::FileHandle h = plat::OpenReadIn(sub, name.c_str());
    ASSERT_NE(h, plat::kInvalidFile);
    char buf[16];
    uint32_t got = 0;
    EXPECT_TRUE(plat::ReadBytes(h, buf, sizeof buf, &got));
    // The two files hold different texts, so opening the wrong one shows. The length comes from
    // got, as the buffer has no terminator.
    EXPECT_EQ(std::string(buf, got), name == wide ? "utf-8" : "inside");
    EXPECT_TRUE(plat::CloseFile(h));
  }
  EXPECT_EQ(plat::OpenReadIn(sub, "missing.txt"), plat::kInvalidFile);
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
  EXPECT_EQ(plat::OpenReadIn(root_, "sub"), plat::kInvalidFile);
  EXPECT_EQ(plat::OpenReadIn(plat::kInvalidFolder, "inside.txt"), plat::kInvalidFile);
  plat::CloseFolder(sub);
}

// Names are UTF-8 on both bodies.
TEST_F(Anchored, NamesOutsideAsciiAreKept) {
  const std::string name = "caf\xC3\xA9.txt";
  plat::FileHandle f = plat::CreateFileIn(root_, name.c_str(), false);
  ASSERT_NE(f, plat::kInvalidFile);
  EXPECT_TRUE(WriteText(f, "cafe"));
  // Read back through a path built from UTF-8, so a name that was converted wrongly when the file
  // was created would not be found here.
  EXPECT_EQ(ReadFile(dir_ / fs::u8path(name)), "cafe");
  plat::FolderHandle d = plat::OpenSubFolder(root_, "\xE6\x97\xA5\xE6\x9C\xAC", true);
  EXPECT_NE(d, plat::kInvalidFolder);
  plat::CloseFolder(d);
  EXPECT_TRUE(fs::is_directory(dir_ / fs::u8path("\xE6\x97\xA5\xE6\x9C\xAC")));
}

// A move between held folders keeps the name, and refuses anything in the
// way (a file, a folder) without touching either side.
TEST_F(Anchored, AMoveBetweenFoldersKeepsTheNameAndReplacesNothing) {
  const std::string name = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC.txt";
  WriteFile(dir_ / "from" / fs::u8path(name), "moved");
  WriteFile(dir_ / "from" / "kept.txt", "from");
  WriteFile(dir_ / "to" / "kept.txt", "to");
  // The same name is a file on one side and a folder on the other, which sets up the case of a
  // folder in the way.
  WriteFile(dir_ / "from" / "dir", "from");
  fs::create_directories(dir_ / "to" / "dir");
  plat::FolderHandle from = plat::OpenSubFolder(root_, "from", false);
  plat::FolderHandle to = plat::OpenSubFolder(root_, "to", false);
  ASSERT_NE(from, plat::kInvalidFolder);
  ASSERT_NE(to, plat::kInvalidFolder);
  EXPECT_TRUE(plat::MoveIn(from, name.c_str(), to));
  // Three different refusals: a file at the goal, a folder at the goal, and no source at all.
  for (const char* taken : {"kept.txt", "dir", "missing"}) {
    SCOPED_TRACE(taken);
    EXPECT_FALSE(plat::MoveIn(from, taken, to));
  }
  EXPECT_FALSE(plat::MoveIn(from, "a/b", to));
  plat::CloseFolder(to);
  plat::CloseFolder(from);
  EXPECT_EQ(ReadFile(dir_ / "to" / fs::u8path(name)), "moved");
  EXPECT_FALSE(fs::exists(dir_ / "from" / fs::u8path(name)));
  EXPECT_EQ(ReadFile(dir_ / "from" / "kept.txt"), "from");
  EXPECT_EQ(ReadFile(dir_ / "to" / "kept.txt"), "to");
  EXPECT_EQ(ReadFile(dir_ / "from" / "dir"), "from");
  EXPECT_TRUE(fs::is_directory(dir_ / "to" / "dir"));
}

// A listing through the folder's handle holds what the listing by its path
// holds, entry for entry, in the same order (no "." or "..", no short name),
// whole or in two steps.
TEST_F(Anchored, AListingByHandleIsTheListingByPath) {
  // Written out of alphabetical order and with different sizes (2, 3000 and 4 bytes), so that
  // entries in another order or with mixed-up details do not compare equal below.
  WriteFile(Path("sub/b.txt"), "bb");
  WriteFile(Path("sub/a.bin"), std::string(3000, 'a'));
  WriteFile(Path("sub/caf\xC3\xA9.txt"), "cafe");
  ASSERT_TRUE(plat::CreateFolder(Path("sub/inner").c_str()));
  plat::FolderHandle sub = plat::OpenSubFolder(root_, "sub", false);
  ASSERT_NE(sub, plat::kInvalidFolder);
  std::vector<plat::FindData> byHandle, byPath;
  // Captures nothing; the vector to fill arrives through the context pointer, which has to be the
  // type cast to here.
  auto keep = [](const plat::FindData& fd, void* context) {
    static_cast<std::vector<plat::FindData>*>(context)->push_back(fd);
  };
  EXPECT_TRUE(plat::ListFolderIn(sub, keep, &byHandle));
  // In two steps, the entries settled out of order (as threads would), it
  // holds the same again.
  uint32_t count = 0, unnamable = 7;
  plat::NameListing names = plat::ListNamesIn(sub, &count, &unnamable);
  ASSERT_TRUE(names);
  EXPECT_EQ(unnamable, 0u);
  // Fatal on purpose: the count sizes inSteps, and the comparison at the end indexes it up to 3.
  ASSERT_EQ(count, 4u);
  std::vector<plat::FindData> inSteps(count);
  // The test takes i before lowering it, so a count of 4 settles 3, 2, 1, 0 and the unsigned index
  // is not used after wrapping.
  for (uint32_t i = count; i-- > 0;) EXPECT_TRUE(plat::SettleNameAt(names, i, &inSteps[i]));
  EXPECT_FALSE(plat::SettleNameAt(names, count, &inSteps[0]));
  plat::EndNameListing(names);
  plat::CloseFolder(sub);
  plat::FindData fd;
  plat::FindHandle h = plat::FindFirstUtf8((Path("sub") + "/*.*").c_str(), &fd);
  ASSERT_TRUE(h);
  // The first search call has already filled fd, so the entry is handled before FindNext
  // overwrites it.
  do {
    // The search by path may return "." and "..", which the listing by handle leaves out; they are
    // dropped here so that the indexes line up.
    if (std::strcmp(fd.name, ".") != 0 && std::strcmp(fd.name, "..") != 0) byPath.push_back(fd);
  } while (plat::FindNext(h, &fd));
  plat::FindEnd(h);
  // The sizes are settled before the loop, because it indexes all three vectors by the length of
  // byPath.
  ASSERT_EQ(byHandle.size(), 4u);
  ASSERT_EQ(byHandle.size(), byPath.size());
  for (size_t i = 0; i < byPath.size(); ++i) {
    SCOPED_TRACE(byPath[i].name);
    EXPECT_STREQ(byHandle[i].name, byPath[i].name);
    EXPECT_STREQ(byHandle[i].shortName, "");
    EXPECT_EQ(byHandle[i].attributes, byPath[i].attributes);
    EXPECT_EQ(byHandle[i].size, byPath[i].size);
    EXPECT_EQ(byHandle[i].modTime, byPath[i].modTime);
    EXPECT_EQ(byHandle[i].mode, byPath[i].mode);
    EXPECT_STREQ(inSteps[i].name, byPath[i].name);
    EXPECT_EQ(inSteps[i].attributes, byPath[i].attributes);
    EXPECT_EQ(inSteps[i].size, byPath[i].size);
    EXPECT_EQ(inSteps[i].modTime, byPath[i].modTime);
    EXPECT_EQ(inSteps[i].mode, byPath[i].mode);
  }
  EXPECT_FALSE(plat::ListFolderIn(plat::kInvalidFolder, keep, &byHandle));
  EXPECT_FALSE(plat::ListNamesIn(plat::kInvalidFolder, &count, nullptr));
}

}  // namespace
