// End to end through the two exported functions of a library copied, with
// the platform and archive libraries and fixture companions, into a scratch
// folder, so that ModuleDir is real.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/builds_fixture.h"

namespace {

using namespace testing_support;

// ------------------------------------------------------------ MakeEXE32

// A host ships the library, the archive library and the four companions
// (on POSIX the platform library too): loaded from a folder that holds only
// those, the library makes both packages.
TEST_F(Builds, LibraryFromAFolderOfOnlyTheShippedFilesMakesBothPackages) {
  // The expected names come from build-time macros, so the check follows whatever the libraries
  // are called on this platform. They are sorted only after the optional platform library has been
  // added, because Listing is compared as an ordered vector.
  std::vector<std::string> shipped = {TRALVO_LIB_FILE, TRALVO_PACK_FILE, "expvw.exe",
                                      "expvw32.exe",   "lzexpand.dlx",   "unpack.dll"};
  if (TRALVO_LIBRARY_NEEDS_PLATFORM) shipped.push_back(TRALVO_PLATFORM_FILE);
  std::sort(shipped.begin(), shipped.end());
  EXPECT_EQ(Listing(mod_), shipped);
  WriteFile(dir_ / "have.txt", "h");
  const std::string list = "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n";
  BoxRecorder boxes;
  ASSERT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + Path("trip.exe") + list)), 1);
  EXPECT_EQ(Payload(Parse(ReadFile(dir_ / "trip.exe"), "expvw32.exe")),
            (std::map<std::string, std::string>{{"have.txt", "h"}}));
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("mail.zip") + list)), 1);
  // Starting from false means the later check passes only if ZipEntries itself reports success.
  bool ok = false;
  EXPECT_EQ(ZipEntries(Path("mail.zip"), &ok).size(), 1u);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Builds, Exe32TreeModeWritesStubMarkerCommandSupportAndZipPayload) {
  MakeTree(dir_ / "src");
  fs::create_directories(dir_ / "out");
  // The section claims three files but names none, and the payload expected below is the tree, so
  // SrcDir decides the mode and the count has no effect. DestDir joins its last part with a
  // backslash to show that it works as a separator on every platform.
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("out") +
                        "\\trip.exe\nCmdLine=a.txt\n[Source Files]\nSource Files=3\n");
  ASSERT_EQ(MakeExe32(ini), 1);

  // A build may change the current directory while it runs but must put it back. The expected path
  // is made canonical because current_path returns a resolved path, while dir_ may itself run
  // through a link.
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
  EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"trip.exe"});
  ParsedPackage p = Parse(ReadFile(dir_ / "out" / "trip.exe"), "expvw32.exe");
  EXPECT_EQ(p.cmdLine, "a.txt");
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.records[0].name, "unpack.dll");
  EXPECT_EQ(p.records[0].kind, 0u);
  EXPECT_EQ(p.records[0].content, kCompanions.at("unpack.dll"));
  EXPECT_EQ(p.records[1].kind, 1u);
  // The archive's record carries its temporary name, of which only the fixed parts can be checked:
  // "ZIP", five characters that vary, then ".zip", so 3 + 5 + 4 = 12 and the extension starts at
  // index 8.
  EXPECT_EQ(p.records[1].name.size(), 12u);
  EXPECT_EQ(p.records[1].name.substr(0, 3), "ZIP");
  EXPECT_EQ(p.records[1].name.substr(8), ".zip");

  // ZipEntries takes a path, so the bytes of the record are written out as a file of their own
  // first.
  WriteFile(dir_ / "payload.zip", p.records[1].content);
  bool ok = false;
  auto entries = ZipEntries(Path("payload.zip"), &ok);
  ASSERT_TRUE(ok);
  // Folders appear as entries that end in a slash and have no content, which is how "empty/"
  // survives at all. Comparing whole maps also catches an entry too many.
  std::map<std::string, std::string> expected = {{"a.txt", "alpha"},
                                                 {"Long Report.text", "a long name"},
                                                 {"sub/", ""},
                                                 {"sub/b.bin", std::string(70000, 'b')},
                                                 {"empty/", ""}};
  EXPECT_EQ(entries, expected);
}

TEST_F(Builds, Exe32ListModeTakesRelativeNamesAgainstTheCallersDirectory) {
  WriteFile(dir_ / "caller" / "one.txt", "1");
  WriteFile(dir_ / "elsewhere" / "two.txt", "22");
  // one.txt exists only in the caller's folder, so the build can succeed only if the relative name
  // is resolved there. The second name is absolute and is stored without its folder, as "two.txt".
  std::string ini = Ini("[MailPack]\nDestDir=" + Path("pack.exe") +
                        "\n[Source Files]\nSource Files=2\nfile1=one.txt\nfile2=" +
                        Path("elsewhere") + "\\two.txt\n");
  ASSERT_EQ(MakeExe32(ini, 1), 1);
  ParsedPackage p = Parse(ReadFile(dir_ / "pack.exe"), "expvw32.exe");
  ASSERT_EQ(p.records.size(), 2u);
  WriteFile(dir_ / "payload.zip", p.records[1].content);
  bool ok = false;
  auto entries = ZipEntries(Path("payload.zip"), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"one.txt", "1"}, {"two.txt", "22"}}));
}

TEST_F(Builds, Exe32ListTakesAFolderAndAWildcardAsTheArchiveLibraryDoes) {
  WriteFile(dir_ / "dir" / "x.txt", "x");
  WriteFile(dir_ / "pics" / "p1.jpg", "1");
  WriteFile(dir_ / "pics" / "note.txt", "n");
  // The two kinds of entry keep different paths. A folder is stored with its own name in front,
  // giving "dir/" and "dir/x.txt", while a wildcard match loses its folder, giving "p1.jpg".
  // note.txt does not match the pattern and must be absent from the payload.
  std::string ini = Ini("[MailPack]\nDestDir=" + Path("pack.exe") +
                        "\n[Source Files]\nSource Files=2\nfile1=" + Path("dir") + "\nfile2=" +
                        Path("pics") + "/*.jpg\n");
  BoxRecorder boxes;
  ASSERT_EQ(MakeExe32(ini), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(Payload(Parse(ReadFile(dir_ / "pack.exe"), "expvw32.exe")),
            (std::map<std::string, std::string>{{"dir/", ""}, {"dir/x.txt", "x"}, {"p1.jpg", "1"}}));
}

TEST_F(Builds, Exe32RelativeDestDirInTreeModeKeepsTheTempArchiveUnderSrcDir) {
  MakeTree(dir_ / "src");
  // An "out" folder exists under both SrcDir and the caller's directory, so neither choice of base
  // fails for want of a folder. The checks after the build then tell which one was used: the
  // package must be in the caller's, and the one in the tree must be left empty.
  fs::create_directories(dir_ / "src" / "out");
  fs::create_directories(dir_ / "caller" / "out");
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=out\\pack.exe\n");
  ASSERT_EQ(MakeExe32(ini), 1);
  EXPECT_TRUE(fs::exists(dir_ / "caller" / "out" / "pack.exe"));
  EXPECT_TRUE(fs::is_empty(dir_ / "src" / "out"));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
}

TEST_F(Builds, Exe32WithDestDirInsideSrcDirHoldsNoCopyOfItself) {
  MakeTree(dir_ / "src");
  const std::string ini =
      Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("src") + "/inside.exe\n");
  // Twice: the second build leaves out the package the first one made.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    BoxRecorder boxes;
    ASSERT_EQ(MakeExe32(ini), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    ParsedPackage p = Parse(ReadFile(dir_ / "src" / "inside.exe"), "expvw32.exe");
    auto entries = Payload(p);
    EXPECT_EQ(entries.count("a.txt"), 1u);
    EXPECT_EQ(entries.count("sub/b.bin"), 1u);
    for (const auto& e : entries) {
      EXPECT_NE(e.first, "inside.exe");
      EXPECT_FALSE(IsScratchName(e.first)) << e.first;
    }
    // The same listing is expected after both rounds, so a build may neither leave a temporary in
    // the tree it packs nor add a second package beside the first.
    EXPECT_EQ(Listing(dir_ / "src"),
              (std::vector<std::string>{"Long Report.text", "a.txt", "empty", "inside.exe", "sub"}));
    // The build's own files are forgotten when it ends.
    plat::FileId id;
    // Exclusion is asked by file identity, not by path, so the identity is read from the finished
    // output. An exclusion that outlived the build would make a later build in this process leave
    // the file out even where it is a proper source.
    ASSERT_TRUE(plat::PathIdentity(Path("src/inside.exe").c_str(), &id));
    EXPECT_FALSE(plat::IsExcludedSource(id));
  }
}

TEST_F(Builds, ExeWithDestDirInsideSrcDirHoldsNoCopyOfItself) {
  MakeTree(dir_ / "src");
  const std::string ini =
      Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("src") + "/mail.zip\n");
  // Twice: the second build walks past the archive it adds to, too.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    BoxRecorder boxes;
    ASSERT_EQ(MakeExe(ini), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    bool ok = false;
    auto entries = ZipEntries(Path("src/mail.zip"), &ok);
    ASSERT_TRUE(ok);
    // This holds in the second round too: the new package replaces the entry of the first one
    // instead of being added next to it.
    ASSERT_EQ(entries.size(), 1u);
    ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
    std::vector<std::string> names;
    for (const auto& r : p.records) names.push_back(r.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 1);
    // Both spellings are ruled out because the short build can store a name as it stands or as an
    // upper-case alias.
    for (const std::string& n : names) {
      EXPECT_NE(n, "MAIL.ZIP");
      EXPECT_NE(n, "mail.zip");
      EXPECT_FALSE(IsScratchName(n)) << n;
    }
    EXPECT_EQ(Listing(dir_ / "src"),
              (std::vector<std::string>{"Long Report.text", "a.txt", "empty", "mail.zip", "sub"}));
    plat::FileId id;
    ASSERT_TRUE(plat::PathIdentity(Path("src/mail.zip").c_str(), &id));
    EXPECT_FALSE(plat::IsExcludedSource(id));
  }
}

TEST_F(Builds, EmptySourceFolderIsAValidTreeForBothBuilds) {
  fs::create_directories(dir_ / "src");
  BoxRecorder boxes;
  ASSERT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("long.exe") +
                          "\n")),
            1);
  EXPECT_TRUE(Payload(Parse(ReadFile(dir_ / "long.exe"), "expvw32.exe")).empty());

  ASSERT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("short.zip") +
                        "\n")),
            1);
  bool ok = false;
  auto entries = ZipEntries(Path("short.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  // With nothing to pack, the short package still carries its support file, so an empty tree means
  // one record and not none.
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].name, "lzexpand.dlx");
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "src"));
}

// Two long builds into one DestDir, the second run from the first one's
// message dispatch while it copies its payload: each writes a complete
// package of its own, and the last to finish is the one left.
struct NestedBuild {
  // The hook is a plain function with no access to the test, so it reaches the build call through
  // this pointer. The test object owns itself; nothing here frees it.
  Builds* fixture;
  std::string ini;
  // -1 means not started, 0 running or failed, and 1 succeeded. RunNestedOnce starts a build only
  // from -1.
  int result = -1;
  std::string seen;  // DestDir right after the nested build
  std::string dest;
};
// The hook is registered with a null argument and takes its state from here instead. It is null
// outside the one test that uses it, and the hook then does nothing.
NestedBuild* g_nested = nullptr;

void RunNestedOnce(void*) {
  NestedBuild* n = g_nested;
  if (!n || n->result != -1) return;
  n->result = 0;  // never again, also from the nested build's own dispatch
  n->result = n->fixture->CallMakeExe32(n->ini);
  // The file has to be read before control goes back to the outer build, which replaces it when it
  // finishes.
  n->seen = ReadFile(n->dest);
}

TEST_F(Builds, TwoLongBuildsIntoOneDestDirEachWriteACompletePackageAndTheLastWins) {
  // The payload must be larger than one copy block for a dispatch to come.
  std::string noise(100000, '\0');
  // A fixed seed gives the same bytes on every run, and noise hardly compresses, so the payload
  // stays about as large as the input. The unsigned arithmetic wraps at 32 bits by definition. The
  // top byte is taken because the low bits of such a generator repeat quickly: the first step
  // gives 3554416254, and shifting that right by 24 gives 211.
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  WriteFile(dir_ / "first.bin", noise);
  WriteFile(dir_ / "second.txt", "second");
  fs::create_directories(dir_ / "out");
  const std::string dest = Path("out/trip.exe");
  auto list = [&](const std::string& file) {
    return Ini2(file + ".ini", "[MailPack]\nDestDir=" + dest + "\n[Source Files]\nSource Files=1\nfile1=" +
                                   Path(file) + "\n");
  };
  NestedBuild nested{this, list("second.txt"), -1, "", dest};
  // The state must be in place before the hook is installed, since any dispatch after that may
  // call it.
  g_nested = &nested;
  plat::PumpHook old = plat::SetPumpHook(&RunNestedOnce, nullptr);
  int outer = MakeExe32(list("first.bin"));
  // The hook and the pointer are taken back before the first ASSERT. A failed ASSERT returns from
  // the test at once and would leave g_nested pointing at a dead local variable.
  plat::SetPumpHook(old, nullptr);
  g_nested = nullptr;

  ASSERT_EQ(outer, 1);
  ASSERT_EQ(nested.result, 1);
  EXPECT_EQ(Payload(Parse(nested.seen, "expvw32.exe")),
            (std::map<std::string, std::string>{{"second.txt", "second"}}));
  // The outer build started first but finishes last, so its package is the one on disk, while the
  // nested one survives only in the copy taken by the hook.
  EXPECT_EQ(Payload(Parse(ReadFile(dest), "expvw32.exe")),
            (std::map<std::string, std::string>{{"first.bin", noise}}));
  EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"trip.exe"});
}

// ------------------------------------------------------------ MakeEXE

TEST_F(Builds, ExeTreeModeStoresShortNamesInWalkOrderInsideTheZipAtDestDir) {
  MakeTree(dir_ / "src");
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("mail.zip") +
                        "\nCmdLine=A.TXT\n");
  ASSERT_EQ(MakeExe(ini), 1);
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"caller", "job.ini", "lib", "mail.zip", "src"}));

  bool ok = false;
  auto entries = ZipEntries(Path("mail.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  const std::string& name = entries.begin()->first;
  EXPECT_EQ(name.substr(0, 3), "ZIP");
  EXPECT_EQ(name.substr(8), ".exe");
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  EXPECT_EQ(p.cmdLine, "A.TXT");

  // The alias is the platform's (POSIX: ours; Windows: the file system's).
  std::string longShort = fs::path(Short(dir_ / "src" / "Long Report.text")).filename().string();
  // An alias has at most eight characters, a dot and three more, and this one uses all 12. The
  // extension ".text" is cut to ".TEX", which therefore starts at index 8.
  EXPECT_EQ(longShort.size(), 12u);
  EXPECT_EQ(longShort.substr(0, 2), "LO");
  EXPECT_EQ(longShort.substr(8), ".TEX");
  struct Want {
    bool directory;
    std::string name;
    std::string content;
  };
  // The walk follows the platform's listing (POSIX: byte order, "Long
  // Report.text" < "a.txt" < "empty" < "sub"), a folder's entries after it.
  const std::map<std::string, std::vector<Want>> byName = {
      {"Long Report.text", {{false, longShort, "a long name"}}},
      {"a.txt", {{false, "a.txt", "alpha"}}},
      {"empty", {{true, "empty\\", ""}}},
      {"sub", {{true, "sub\\", ""}, {false, "sub\\b.bin", std::string(70000, 'b')}}}};
  std::vector<Want> want = {{false, "lzexpand.dlx", kCompanions.at("lzexpand.dlx")}};
  std::vector<std::string> listed = PlatformListing(dir_ / "src");
  // Equal sizes together with the lookup of each listed name show that the folder holds exactly
  // the names in the table, in whatever order the platform lists them.
  ASSERT_EQ(listed.size(), byName.size());
  for (const std::string& n : listed) {
    ASSERT_EQ(byName.count(n), 1u) << n;
    for (const Want& w : byName.at(n)) want.push_back(w);
  }
  // The support file, three single records and two for "sub" make six. This must be an ASSERT,
  // because the loop below indexes both vectors by the same count.
  ASSERT_EQ(p.records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(p.records[i].directory, want[i].directory);
    EXPECT_EQ(p.records[i].name, want[i].name);
    EXPECT_EQ(p.records[i].content, want[i].content);
    EXPECT_EQ(p.records[i].kind, 0u);
  }
}

// Names outside ASCII (and, on Windows, outside the code page) reach both
// builds: the short build stores each under an 8.3 ASCII alias, never a '?'
// or part of a UTF-8 character, and the long build keeps them as they are.
TEST_F(Builds, NamesOutsideTheCodePageReachBothBuilds) {
  // A hex escape in a literal runs on for as long as hex digits follow. These end correctly
  // because the next character is a dot or an "n"; a name that went on with a letter from a to f
  // would need the literal split there.
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC", word = "\xE8\xAA\x9E.txt";
  const std::string cafe = "caf\xC3\xA9.txt", emoji = "emoji\xF0\x9F\x98\x80name.txt";
  // u8path states that the bytes are UTF-8. A plain narrow string would be read in the code page
  // on Windows and create a file with another name.
  WriteFile(dir_ / "src" / fs::u8path(japanese) / fs::u8path(word), "go");
  WriteFile(dir_ / "src" / fs::u8path(cafe), "cafe");
  WriteFile(dir_ / "src" / fs::u8path(emoji), "smile");
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("mail.zip") + "\n");
  ASSERT_EQ(MakeExe(ini), 1);
  bool ok = false;
  auto entries = ZipEntries(Path("mail.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  // The aliases are up to the platform, so files are recognised by content. A multiset ignores the
  // order of the walk and still notices a file that was packed twice.
  std::multiset<std::string> contents;
  int folders = 0;
  for (const auto& r : p.records) {
    if (r.name == "lzexpand.dlx") continue;
    SCOPED_TRACE(r.name);
    // Bytes of 0x80 and above fail whether char is signed or not: as negative values they miss the
    // lower bound, as large ones the upper.
    for (char c : r.name) EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '?') << r.name;
    if (r.directory) ++folders;
    else contents.insert(r.content);
  }
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(contents, (std::multiset<std::string>{"go", "cafe", "smile"}));

  ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("mail.exe") + "\n");
  ASSERT_EQ(MakeExe32(ini), 1);
  ParsedPackage q = Parse(ReadFile(Path("mail.exe")), "expvw32.exe");
  auto payload = Payload(q);
  EXPECT_EQ(payload.size(), 4u);  // the folder has an entry of its own
  EXPECT_EQ(payload.count(japanese + "/"), 1u);
  EXPECT_EQ(payload[japanese + "/" + word], "go");
  EXPECT_EQ(payload[cafe], "cafe");
  EXPECT_EQ(payload[emoji], "smile");
}

TEST_F(Builds, ExeListModeStoresBaseNamesAndKeepsBothOfTwoSameNames) {
  WriteFile(dir_ / "A" / "photo.jpg", "first");
  WriteFile(dir_ / "B" / "photo.jpg", "second");
  std::string ini = Ini("[MailPack]\nDestDir=" + Path("mail.zip") +
                        "\n[Source Files]\nSource Files=2\nfile1=" + Path("A") +
                        "\\photo.jpg\nfile2=" + Path("B") + "/photo.jpg\n");
  ASSERT_EQ(MakeExe(ini), 1);
  bool ok = false;
  auto entries = ZipEntries(Path("mail.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  // Record 0 is the support file, so the sources start at index 1, in list order. Records form a
  // sequence and not a map, which is why two of the same name can stand side by side.
  ASSERT_EQ(p.records.size(), 3u);
  EXPECT_EQ(p.records[1].name, "photo.jpg");
  EXPECT_EQ(p.records[1].content, "first");
  EXPECT_EQ(p.records[2].name, "photo.jpg");
  EXPECT_EQ(p.records[2].content, "second");
}

TEST_F(Builds, ExeAddsToAnExistingArchive) {
  WriteFile(dir_ / "one.txt", "1");
  std::string list = "\n[Source Files]\nSource Files=1\nfile1=" + Path("one.txt") + "\n";
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("mail.zip") + list)), 1);
  fs::rename(dir_ / "mail.zip", dir_ / "first.zip");
  fs::copy_file(dir_ / "first.zip", dir_ / "mail.zip");
  // A second build from another thread would pick another name; this one
  // replaces its own entry of the same name.
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("mail.zip") + list)), 1);
  bool ok = false;
  EXPECT_EQ(ZipEntries(Path("mail.zip"), &ok).size(), 1u);
  EXPECT_TRUE(ok);
}

// An output that is one of the listed sources, by its own path or by
// another, is packed as it was before the build: the short build stores
// the old archive as a record and then updates the archive; the long build
// archives the old package and then replaces it.
TEST_F(Builds, ListedOutputIsPackedAsItWasAndThenReplaced) {
  WriteFile(dir_ / "have.txt", "h");
  // The folder exists only so that "src/../mail.zip" can be resolved. That path leads to the same
  // file as "mail.zip" but differs from it as text, so a comparison of strings would not recognise
  // the output.
  fs::create_directories(dir_ / "src");
  for (const char* how : {"the same path", "another path"}) {
    SCOPED_TRACE(how);
    const bool same = std::string(how) == "the same path";
    auto list = [&](const std::string& dest) {
      return "\n[Source Files]\nSource Files=2\nfile1=" + Path("have.txt") + "\nfile2=" +
             (same ? Path(dest) : Path("src/../" + dest)) + "\n";
    };
    // Each round starts without outputs. In the first round there is nothing to delete, which
    // remove reports by returning false, not as an error.
    fs::remove(dir_ / "mail.zip");
    fs::remove(dir_ / "trip.exe");
    const std::string one = "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n";
    BoxRecorder boxes;

    ASSERT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("mail.zip") + one)), 1);
    // The bytes are kept before the second build changes the archive, since afterwards they exist
    // only inside the new package.
    const std::string oldArchive = ReadFile(dir_ / "mail.zip");
    ASSERT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("mail.zip") + list("mail.zip"))), 1);
    bool ok = false;
    auto entries = ZipEntries(Path("mail.zip"), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), 1u);  // the same temporary name: its entry is replaced
    ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
    ASSERT_EQ(p.records.size(), 3u);
    EXPECT_EQ(p.records[1].name, "have.txt");
    EXPECT_EQ(p.records[2].name, "mail.zip");
    EXPECT_EQ(p.records[2].content, oldArchive);

    ASSERT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + Path("trip.exe") + one)), 1);
    const std::string oldPackage = ReadFile(dir_ / "trip.exe");
    ASSERT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + Path("trip.exe") + list("trip.exe"))), 1);
    auto payload = Payload(Parse(ReadFile(dir_ / "trip.exe"), "expvw32.exe"));
    EXPECT_EQ(payload, (std::map<std::string, std::string>{{"have.txt", "h"}, {"trip.exe", oldPackage}}));
    EXPECT_TRUE(boxes.boxes.empty());
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_FALSE(IsScratchName(e.path().string()));
  }
}

TEST_F(Builds, ExeUnlistableSubfolderKeepsItsRecordAndTheWalkGoesOn) {
  if (!plat::DefaultSys().openFolder)
    GTEST_SKIP() << "this platform lists folders without the fault table's openFolder";
  WriteFile(dir_ / "src" / "locked" / "inside.txt", "hidden");
  WriteFile(dir_ / "src" / "open" / "seen.txt", "seen");
  SysRestorer restore;
  // The replacement calls DefaultSys and not Sys, whose openFolder is by now this very function
  // and would call itself without end. A null result stands for a folder that cannot be opened.
  plat::Sys().openFolder = [](const char* path) -> void* {
    std::string p(path);
    while (!p.empty() && p.back() == '/') p.pop_back();
    // The size is tested first because size() - 6 would wrap round for a shorter path. A path
    // ending in "src/locked/" has lost its slash by now, so its last six characters are "locked".
    if (p.size() >= 6 && p.compare(p.size() - 6, 6, "locked") == 0) return nullptr;
    return plat::DefaultSys().openFolder(path);
  };
  BoxRecorder boxes;
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  bool ok = false;
  auto entries = ZipEntries(Path("m.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  std::vector<std::string> names;
  for (auto& r : p.records) names.push_back(r.name);
  // "locked\\" is there without inside.txt, and "open\\" follows it complete: the failure costs
  // the folder's contents but neither its own record nor the rest of the walk.
  EXPECT_EQ(names, (std::vector<std::string>{"lzexpand.dlx", "locked\\", "open\\", "open\\seen.txt"}));
}

TEST_F(Builds, ExeTreeWithOnlyAnEmptySubfolderGivesOneDirectoryRecord) {
  fs::create_directories(dir_ / "src" / "only");
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 1);
  bool ok = false;
  auto entries = ZipEntries(Path("m.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  // The support file and the folder itself make two records. An empty subfolder must not vanish
  // just because no file refers to it.
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_TRUE(p.records[1].directory);
  EXPECT_EQ(p.records[1].name, "only\\");
}

}  // namespace
