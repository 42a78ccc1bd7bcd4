// Folder listing in the POSIX body: order, attributes, wildcards, snapshots.
#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat_test::List;
using testing_support::Scratch;
using testing_support::WriteFile;
using Names = std::vector<std::string>;

using Folders = Scratch;

TEST_F(Folders, DotsFirstThenByteOrderWithAttributes) {
  // The files are created out of order, so the order expected below has to come from the listing.
  WriteFile(Path("b.txt"), "12345");
  WriteFile(Path("B.txt"), "");
  WriteFile(Path("a"), "");
  WriteFile(Path("_x"), "");
  WriteFile(Path(".hid"), "");
  WriteFile(Path("ro.txt"), "");
  WriteFile(Path("Long Name.text"), "");
  fs::create_directory(dir_ / "sub");
  // With no write permission left, the file has to be listed as read-only.
  fs::permissions(Path("ro.txt"), fs::perms::owner_read | fs::perms::group_read);

  std::vector<plat::FindData> all;
  // "*.*" takes names without a dot too, such as "a" and "sub". Byte order puts capitals before
  // '_' (0x5F) and '_' before small letters (0x61 on), so "B.txt" and "b.txt" stand apart.
  EXPECT_EQ(List(Path("*.*"), &all), (Names{".", "..", ".hid", "B.txt", "Long Name.text", "_x",
                                            "a", "b.txt", "ro.txt", "sub"}));
  // The table below indexes up to 9, so the test must stop here if the listing is shorter.
  ASSERT_EQ(all.size(), 10u);
  const struct {
    size_t index;
    uint32_t attributes;
    uint64_t size;
    // Empty for names that already fit eight plus three characters. "Long Name.text" loses its
    // space, is cut to six letters in capitals, and gets "~1" and three letters of its extension.
    const char* shortName;
  } want[] = {
      {0, plat::kAttrDirectory, 0, ""},
      {1, plat::kAttrDirectory, 0, ""},
      {2, plat::kAttrHidden, 0, "HID~1"},
      {4, plat::kAttrNormal, 0, "LONGNA~1.TEX"},
      {6, plat::kAttrNormal, 0, ""},
      {7, plat::kAttrNormal, 5, ""},
      {8, plat::kAttrReadOnly, 0, ""},
      {9, plat::kAttrDirectory, 0, ""},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(all[w.index].name);
    EXPECT_EQ(all[w.index].attributes, w.attributes);
    EXPECT_EQ(all[w.index].size, w.size);
    EXPECT_STREQ(all[w.index].shortName, w.shortName);
  }
  EXPECT_EQ(plat::PathAttributes(Path("ro.txt").c_str()), uint32_t{plat::kAttrReadOnly});
  EXPECT_EQ(plat::PathAttributes(Path(".hid").c_str()), uint32_t{plat::kAttrHidden});
}

TEST_F(Folders, WildcardsMatchWithoutRegardToCase) {
  for (const char* name : {"one.jpg", "TWO.JPG", "three.jpeg", "noext", "a1.txt", "a22.txt"})
    WriteFile(Path(name), "");
  // Matching ignores case but sorting does not, so "TWO.JPG" comes before "a1.txt".
  const Names every{".", "..", "TWO.JPG", "a1.txt", "a22.txt", "noext", "one.jpg", "three.jpeg"};
  const struct {
    const char* pattern;
    Names want;
  } cases[] = {
      {"*.*", every},
      {"*", every},
      {"*.jpg", {"TWO.JPG", "one.jpg"}},
      {"*.JPEG", {"three.jpeg"}},
      {"a?.txt", {"a1.txt"}},
      {"a*.txt", {"a1.txt", "a22.txt"}},
      {"*e*", {"noext", "one.jpg", "three.jpeg"}},
      {"noext", {"noext"}},
      {"NOEXT", {}},                 // a plain name only as spelled
      {"two.jpg", {}},
      {"THREE~1.JPE", {"three.jpeg"}},  // or its alias, in any case
      {"three~1.jpe", {"three.jpeg"}},
      {"missing*", {}},
      {"missing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(List(Path(c.pattern)), c.want);
    // Asked a second time because a listing must leave nothing behind that changes the next one.
    EXPECT_EQ(List(Path(c.pattern)), c.want);
  }
}

TEST_F(Folders, NamesHoldingABackslashAreLeftOut) {
  // POSIX allows '\' in a name, but the layer reads it as a separator, so no path given to it
  // could reach these entries.
  for (const char* name : {"a\\b.txt", "\\", "keep.txt", "x\\"}) WriteFile(Path(name), "");
  fs::create_directory(dir_ / "sub\\dir");
  const struct {
    const char* pattern;
    Names want;
  } cases[] = {
      {"*", {".", "..", "keep.txt"}},
      {"*.txt", {"keep.txt"}},
      {"a*", {}},
      {"*\\*", {}},  // '\' separates: this names a folder "*", and there is none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(List(Path(c.pattern)), c.want);
    std::vector<std::string> utf8;
    plat::FindData d;
    // The first match arrives with the handle, hence the do loop. A null handle means no match:
    // there is nothing to end, and `utf8` stays empty as the table expects.
    if (plat::FindHandle h = plat::FindFirstUtf8(Path(c.pattern).c_str(), &d)) {
      do utf8.push_back(d.name);
      while (plat::FindNext(h, &d));
      plat::FindEnd(h);
    }
    EXPECT_EQ(utf8, c.want);
  }
}

// What the listings leave out can still be told: every such name, in byte
// order, through a folder named with '\' separators or by its alias.
TEST_F(Folders, NamesLeftOutForABackslashAreToldInByteOrder) {
  for (const char* name : {"x\\", "a\\b.txt", "\\", "keep.txt"}) WriteFile(Path(name), "");
  fs::create_directory(dir_ / "Long Folder Name");
  WriteFile(Path("Long Folder Name/c\\d"), "");
  // The callback has no captures, so the vector travels as the context pointer and is cast back
  // inside. It appends, which is why `names` is cleared between calls.
  auto told = [](const std::string& folder, Names* names) {
    return plat::ForEachNameWithBackslash(
        folder.c_str(),
        [](const char* name, void* context) { static_cast<Names*>(context)->push_back(name); },
        names);
  };
  Names names;
  ASSERT_TRUE(told(dir_.string(), &names));
  // '\' is 0x5C and so sorts before 'a' (0x61), which puts the bare backslash first.
  EXPECT_EQ(names, (Names{"\\", "a\\b.txt", "x\\"}));
  names.clear();
  ASSERT_TRUE(told(dir_.string() + "\\LONGFO~1", &names));
  EXPECT_EQ(names, (Names{"c\\d"}));
  names.clear();
  EXPECT_FALSE(told(Path("missing"), &names));
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
  EXPECT_FALSE(told("", &names));
  // The failed calls must not have told a single name before giving up.
  EXPECT_TRUE(names.empty());
}

TEST_F(Folders, ListingsFailCleanlyAndAreSnapshots) {
  plat::FindData d;
  EXPECT_EQ(plat::FindFirst(Path("missing/*.*").c_str(), &d), nullptr);
  EXPECT_EQ(plat::FindFirst(Path("").c_str(), &d), nullptr);
  EXPECT_EQ(plat::FindFirst(nullptr, &d), nullptr);
  // Ending a null handle has to be harmless, so a caller need not check whether its search began.
  plat::FindEnd(nullptr);

  WriteFile(Path("first"), "");
  plat::FindHandle h = plat::FindFirst((dir_.string() + "\\*.*").c_str(), &d);
  ASSERT_NE(h, nullptr);
  // Created between FindFirst and the first FindNext: its absence from `seen` shows that the names
  // were fixed when the listing began.
  WriteFile(Path("later"), "");
  Names seen{d.name};
  while (plat::FindNext(h, &d)) seen.push_back(d.name);
  // Asking again past the end must go on failing rather than start over.
  EXPECT_FALSE(plat::FindNext(h, &d));
  plat::FindEnd(h);
  EXPECT_EQ(seen, (Names{".", "..", "first"}));
}

TEST_F(Folders, RelativePatternsListTheCurrentFolder) {
  WriteFile(Path("sub/x.txt"), "");
  ASSERT_TRUE(plat::SetCwd(Path("sub").c_str()));
  // The three patterns reach the same folder: with no folder part, through ".\" with a backslash,
  // and by way of the parent.
  EXPECT_EQ(List("*.txt"), (Names{"x.txt"}));
  EXPECT_EQ(List(".\\*.txt"), (Names{"x.txt"}));
  EXPECT_EQ(List("../sub/*.txt"), (Names{"x.txt"}));
}

// A whole listing settles each entry with at most the status calls its kind
// needs, relative to the open folder: none for a folder or a FIFO; links
// say what they lead to; a name holding '\' is given, marked.
TEST_F(Folders, WholeListingsSettleEntriesRelativeToTheFolder) {
  WriteFile(Path("file.txt"), "12345");
  WriteFile(Path("a\\b"), "");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("file.txt", dir_ / "to-file");
  fs::create_symlink("sub", dir_ / "to-sub");
  fs::create_symlink("nothing", dir_ / "to-nothing");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);

  static int calls;
  calls = 0;
  const plat::SysTable saved = plat::Sys();
  // Counts the call and passes it on to the default table, so the entries are settled with real
  // results.
  plat::Sys().statusIn = [](intptr_t folder, const char* name, bool follow, void* st) {
    ++calls;
    return plat::DefaultSys().statusIn(folder, name, follow, st);
  };
  // Paths are not walked again for an entry.
  plat::Sys().status = [](const char*, bool, void*) {
    ADD_FAILURE() << "a status call by path";
    return false;
  };
  uint32_t count = 0;
  plat::FileId id{0, 0};
  plat::FolderListing l = plat::ListFolder(dir_.string().c_str(), &id, &count);
  // Put back right after the listing, because PathIdentity below does go by path.
  plat::Sys().status = saved.status;
  ASSERT_NE(l, nullptr);
  plat::FileId file{0, 0};
  ASSERT_TRUE(plat::PathIdentity(Path("file.txt").c_str(), &file));
  const struct {
    const char* name;
    uint32_t attributes;
    uint64_t size;
    bool unnamable;
    bool identified;
    // An upper limit, not an exact count. A link may take two calls, one for itself and one for
    // its target; the folder and the FIFO must be settled from the listing alone.
    int calls;
  } want[] = {
      {"a\\b", plat::kAttrNormal, 0, true, true, 1},
      {"fifo", plat::kAttrDevice, 0, false, false, 0},
      {"file.txt", plat::kAttrNormal, 5, false, true, 1},
      {"sub", plat::kAttrDirectory, 0, false, false, 0},
      {"to-file", plat::kAttrNormal | plat::kAttrReparsePoint, 5, false, true, 2},
      {"to-nothing", plat::kAttrReparsePoint, 0, false, false, 2},
      {"to-sub", plat::kAttrDirectory | plat::kAttrReparsePoint, 0, false, true, 2},
  };
  // Seven entries, in byte order: unlike FindFirst, a whole listing holds no "." or "..".
  ASSERT_EQ(count, std::size(want));
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(want[i].name);
    // Cleared for each entry, so the limit applies to this one alone.
    calls = 0;
    plat::ListedEntry e;
    ASSERT_TRUE(plat::ListedEntryAt(l, i, &e));
    EXPECT_STREQ(e.name, want[i].name);
    EXPECT_EQ(e.attributes, want[i].attributes);
    EXPECT_EQ(e.size, want[i].size);
    EXPECT_EQ(e.unnamable, want[i].unnamable);
    // An index of 0 means that no identity was obtained, as for "sub", whose limit of no status
    // calls leaves nothing to take one from.
    EXPECT_EQ(e.id.index != 0, want[i].identified);
    EXPECT_LE(calls, want[i].calls);
    // A link to a file carries the identity of its target, so both names must give the same one.
    if (std::string(e.name) == "file.txt" || std::string(e.name) == "to-file") {
      EXPECT_EQ(e.id, file);
    }
  }
  // A file the listing says is one needs no status call to be told one.
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(want[i].name);
    calls = 0;
    plat::ListedEntry e;
    ASSERT_TRUE(plat::ListedKindAt(l, i, &e));
    const bool plain = std::string(e.name) == "file.txt" || std::string(e.name) == "a\\b";
    EXPECT_LE(calls, plain ? 0 : want[i].calls);
    // `sized` tells whether the size was looked up. For a plain file it is false, and the 0 in
    // `size` then says nothing about its length: "file.txt" holds 5 bytes.
    EXPECT_EQ(e.sized, !plain);
    EXPECT_EQ(e.attributes, plain ? uint32_t{plat::kAttrNormal} : want[i].attributes);
    EXPECT_EQ(e.size, plain ? 0u : want[i].size);
    if (std::string(e.name) == "file.txt") {
      // The folder itself supplies this index, so it is known even though no status call was
      // allowed.
      EXPECT_EQ(e.listedIndex, file.index);
    }
  }
  plat::Sys() = saved;
  // A held folder's listing in two steps settles every entry alike, less
  // the one no path names.
  plat::FolderHandle h = plat::OpenFolder(dir_.string().c_str());
  ASSERT_NE(h, plat::kInvalidFolder);
  uint32_t held = 0, unnamable = 0;
  plat::NameListing names = plat::ListNamesIn(h, &held, &unnamable);
  ASSERT_TRUE(names);
  EXPECT_EQ(held, count - 1);
  EXPECT_EQ(unnamable, 1u);
  // The second bound keeps `i + 1` inside the whole listing even if the counts checked above
  // disagree.
  for (uint32_t i = 0; i < held && i + 1 < count; ++i) {
    plat::FindData fd;
    plat::ListedEntry whole;
    ASSERT_TRUE(plat::SettleNameAt(names, i, &fd));
    // "a\b" sorts first and is absent from the held listing, so all later entries shift by one:
    // "fifo" is 0 there and 1 here.
    ASSERT_TRUE(plat::ListedEntryAt(l, i + 1, &whole));  // after "a\\b"
    SCOPED_TRACE(fd.name);
    EXPECT_STREQ(fd.name, whole.name);
    EXPECT_EQ(fd.attributes, whole.attributes);
    EXPECT_EQ(fd.size, whole.size);
  }
  // The names were read through the folder handle, so the listing is ended before the handle is
  // closed.
  plat::EndNameListing(names);
  plat::CloseFolder(h);
  // An entry gone since the names were read is told gone.
  fs::remove(dir_ / "file.txt");
  plat::ListedEntry e;
  // The listing still holds the name at index 2, but the entry is looked up only when asked for,
  // so its removal shows here.
  EXPECT_FALSE(plat::ListedEntryAt(l, 2, &e));
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
  // Indexes run from 0 to `count - 1`; one past the last is refused.
  EXPECT_FALSE(plat::ListedEntryAt(l, count, &e));
  plat::EndListing(l);
}

// Aliases name the folder to list, as for FindFirst; a listing that breaks
// off fails with the system's reason.
TEST_F(Folders, WholeListingsTakeAliasesAndFailCleanly) {
  WriteFile(Path("Long Folder Name/x.txt"), "x");
  uint32_t count = 0;
  // The identity pointer may be null when the caller does not want it.
  plat::FolderListing l = plat::ListFolder((dir_.string() + "\\LONGFO~1").c_str(), nullptr, &count);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(count, 1u);
  plat::EndListing(l);

  const plat::SysTable saved = plat::Sys();
  // A null result stands for the end of a folder as well as for an error, and only errno tells
  // them apart. ListFolder has to notice this and fail, not return the names read so far.
  plat::Sys().readFolder = [](void*) -> void* {
    errno = EIO;
    return nullptr;
  };
  EXPECT_EQ(plat::ListFolder(dir_.string().c_str(), nullptr, &count), nullptr);
  EXPECT_EQ(plat::LastError(), EIO);
  plat::Sys() = saved;
}

}  // namespace
