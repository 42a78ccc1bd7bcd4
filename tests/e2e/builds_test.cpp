// End to end through the two exported functions of a library copied, with
// the platform and archive libraries and fixture companions, into a scratch
// folder, so that ModuleDir is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e/fixture_companions.h"
#include "e2e/package_reader.h"
#include "e2e/zip_entries.h"
#include "platform.h"
#include "support/scratch.h"
#include "support/tralvo_module.h"

namespace {

using namespace testing_support;

class Builds : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    const char* out = std::getenv("TRALVO_OUT_DIR");
    ASSERT_NE(out, nullptr);
    mod_ = dir_ / "lib";
    fs::create_directories(mod_);
    // The copied library's import of the platform library is the one this
    // program already has loaded, so its message handler and fault table
    // are the ones the tests swap.
    for (const char* name : {TRALVO_LIB_FILE, TRALVO_PLATFORM_FILE, TRALVO_PACK_FILE})
      fs::copy_file(fs::path(out) / name, mod_ / name);
    for (const auto& c : kCompanions) WriteFile(mod_ / c.first, c.second);
    std::string why;
    ASSERT_TRUE(lib_.Load((mod_ / TRALVO_LIB_FILE).string(), &why)) << why;
    fs::create_directories(dir_ / "caller");
    fs::current_path(dir_ / "caller");
  }
  void TearDown() override {
    lib_.Unload();  // first: a loaded module's file cannot be removed everywhere
    Scratch::TearDown();
  }

  // A configuration file with the given sections' text.
  std::string Ini(const std::string& text) {
    std::string p = Path("job.ini");
    WriteFile(p, text);
    return p;
  }
  int MakeExe32(const std::string& ini, int option = 0) {
    return lib_.makeExe32(const_cast<char*>(ini.c_str()), option, 0);
  }
  int MakeExe(const std::string& ini) { return lib_.makeExe(const_cast<char*>(ini.c_str())); }

  // A small source tree: two files, a long name, a subfolder and an empty folder.
  void MakeTree(const fs::path& root) {
    WriteFile(root / "a.txt", "alpha");
    WriteFile(root / "Long Report.text", "a long name");
    WriteFile(root / "sub" / "b.bin", std::string(70000, 'b'));
    fs::create_directories(root / "empty");
  }
  std::string Short(const fs::path& p) {
    char buf[260];
    uint32_t n = plat::ShortPath(p.string().c_str(), buf, sizeof buf);
    return n > 0 && n < sizeof buf ? buf : "";
  }
  // Parses a package made with the named stub, checking the parts every package has.
  ParsedPackage Parse(const std::string& bytes, const std::string& stub) {
    ParsedPackage p = ParsePackage(bytes, kCompanions.at(stub).size());
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.stub, kCompanions.at(stub));
    return p;
  }
  std::vector<std::string> Listing(const fs::path& d) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The long names of d's entries in the order the platform lists them
  // (POSIX: byte order; Windows: the file system's), "." and ".." left out.
  std::vector<std::string> PlatformListing(const fs::path& d) {
    std::vector<std::string> names;
    plat::FindData fd;
    plat::FindHandle h = plat::FindFirst((d / "*.*").string().c_str(), &fd);
    for (bool more = h != nullptr; more; more = plat::FindNext(h, &fd))
      if (std::string(fd.name) != "." && std::string(fd.name) != "..") names.push_back(fd.name);
    plat::FindEnd(h);
    return names;
  }

  fs::path mod_;
  TralvoModule lib_;
};

// ------------------------------------------------------------ MakeEXE32

TEST_F(Builds, Exe32TreeModeWritesStubMarkerCommandSupportAndZipPayload) {
  MakeTree(dir_ / "src");
  fs::create_directories(dir_ / "out");
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("out") +
                        "\\trip.exe\nCmdLine=a.txt\n[Source Files]\nSource Files=3\n");
  ASSERT_EQ(MakeExe32(ini), 1);

  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
  EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"trip.exe"});
  ParsedPackage p = Parse(ReadFile(dir_ / "out" / "trip.exe"), "expvw32.exe");
  EXPECT_EQ(p.cmdLine, "a.txt");
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.records[0].name, "unpack.dll");
  EXPECT_EQ(p.records[0].kind, 0u);
  EXPECT_EQ(p.records[0].content, kCompanions.at("unpack.dll"));
  EXPECT_EQ(p.records[1].kind, 1u);
  EXPECT_EQ(p.records[1].name.size(), 12u);
  EXPECT_EQ(p.records[1].name.substr(0, 3), "ZIP");
  EXPECT_EQ(p.records[1].name.substr(8), ".zip");

  WriteFile(dir_ / "payload.zip", p.records[1].content);
  bool ok = false;
  auto entries = ZipEntries(Path("payload.zip"), &ok);
  ASSERT_TRUE(ok);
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

TEST_F(Builds, Exe32RelativeDestDirInTreeModeKeepsTheTempArchiveUnderSrcDir) {
  MakeTree(dir_ / "src");
  fs::create_directories(dir_ / "src" / "out");
  fs::create_directories(dir_ / "caller" / "out");
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=out\\pack.exe\n");
  ASSERT_EQ(MakeExe32(ini), 1);
  EXPECT_TRUE(fs::exists(dir_ / "caller" / "out" / "pack.exe"));
  EXPECT_TRUE(fs::is_empty(dir_ / "src" / "out"));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
}

// True when a file open for writing (with no sharing) cannot be opened for
// reading too: Windows enforces the sharing mode, POSIX does not.
bool WritingLocksOutReaders(const std::string& path) {
  plat::FileHandle w = plat::CreateAlways(path.c_str());
  plat::FileHandle r = plat::OpenRead(path.c_str());
  bool locked = r == plat::kInvalidFile;
  plat::CloseFile(r);
  plat::CloseFile(w);
  plat::DeletePath(path.c_str());
  return locked;
}

TEST_F(Builds, Exe32WithDestDirInsideSrcDir) {
  MakeTree(dir_ / "src");
  std::string ini =
      Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("src") + "/inside.exe\n");
  BoxRecorder boxes;
  if (WritingLocksOutReaders(Path("probe.bin"))) {
    // The partly written package is open without sharing while the tree is
    // archived, so the archive step cannot read it: a failure, and said so.
    EXPECT_EQ(MakeExe32(ini), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].first, "Could not open file");
    EXPECT_NE(boxes.boxes[0].second.find("ZIP"), std::string::npos);
    for (auto& e : fs::recursive_directory_iterator(dir_))
      EXPECT_NE(e.path().extension(), ".zip") << e.path();
    return;
  }
  ASSERT_EQ(MakeExe32(ini), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  ParsedPackage p = Parse(ReadFile(dir_ / "src" / "inside.exe"), "expvw32.exe");
  ASSERT_EQ(p.records.size(), 2u);
  WriteFile(dir_ / "payload.zip", p.records[1].content);
  bool ok = false;
  auto entries = ZipEntries(Path("payload.zip"), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(entries.count("inside.exe"), 1u);  // the partly written package
  EXPECT_EQ(entries.count("a.txt"), 1u);
}

TEST_F(Builds, Exe32FailureTable) {
  const std::string stubPath = (mod_ / "expvw32.exe").string();
  const std::string supportPath = (mod_ / "unpack.dll").string();
  const std::string header = kCompanions.at("expvw32.exe") + MarkerBytes() + std::string("\0\0", 2);
  WriteFile(dir_ / "have.txt", "h");
  const struct {
    const char* name;
    std::string config;
    const char* removeCompanion;
    std::string box;        // "" when none is expected
    bool destExists;
    std::string destPrefix;  // what DestDir must start with
  } cases[] = {
      {"stub missing", "[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n",
       "expvw32.exe", stubPath, true, ""},
      {"support missing", "[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n",
       "unpack.dll", supportPath, true, header},
      {"listed file missing", "[Source Files]\nSource Files=1\nfile1=" + Path("none.txt") + "\n",
       nullptr, "ZIP", true, header},
      {"SrcDir missing", "[MailPack]\nSrcDir=" + Path("nowhere") + "\n", nullptr, "", true, header},
      {"DestDir cannot be created",
       "[MailPack]\nDestDir=" + Path("no/such/dir") + "/p.exe\n[Source Files]\nSource Files=1\n",
       nullptr, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& comp : kCompanions) WriteFile(mod_ / comp.first, comp.second);
    if (c.removeCompanion) fs::remove(mod_ / c.removeCompanion);
    std::string dest = Path("fail.exe");
    fs::remove(dest);
    std::string text = c.config;
    // One [MailPack] section: a second one of the same name is never read.
    const std::string section = "[MailPack]\n";
    if (text.find("DestDir=") == std::string::npos) {
      if (text.compare(0, section.size(), section) == 0) text.erase(0, section.size());
      text = section + "DestDir=" + dest + "\n" + text;
    }
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe32(Ini(text)), 0);
    EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.boxes.empty());
    } else {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].first, "Could not open file");
      if (c.box == "ZIP")
        EXPECT_NE(boxes.boxes[0].second.find("ZIP"), std::string::npos);
      else
        EXPECT_EQ(boxes.boxes[0].second, c.box);
    }
    EXPECT_EQ(fs::exists(dest), c.destExists);
    if (c.destExists) {
      std::string bytes = ReadFile(dest);
      EXPECT_EQ(bytes.substr(0, c.destPrefix.size()), c.destPrefix);
      if (c.destPrefix.empty() && c.removeCompanion) {
        EXPECT_EQ(bytes, "");
      }
    }
    // No temporary archive is left anywhere.
    for (auto& e : fs::recursive_directory_iterator(dir_))
      EXPECT_NE(e.path().extension(), ".zip") << e.path();
  }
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
  ASSERT_EQ(listed.size(), byName.size());
  for (const std::string& n : listed) {
    ASSERT_EQ(byName.count(n), 1u) << n;
    for (const Want& w : byName.at(n)) want.push_back(w);
  }
  ASSERT_EQ(p.records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(p.records[i].directory, want[i].directory);
    EXPECT_EQ(p.records[i].name, want[i].name);
    EXPECT_EQ(p.records[i].content, want[i].content);
    EXPECT_EQ(p.records[i].kind, 0u);
  }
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

TEST_F(Builds, ExeFailureTable) {
  WriteFile(dir_ / "have.txt", "h");
  const std::string dest = Path("mail.zip");
  const struct {
    const char* name;
    std::string config;
    const char* removeCompanion;
    std::vector<std::string> boxes;
  } cases[] = {
      {"short-name stub missing", "[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n",
       "expvw.exe", {(mod_ / "expvw.exe").string()}},
      {"support missing", "[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n",
       "lzexpand.dlx", {(mod_ / "lzexpand.dlx").string()}},
      {"listed file missing", "[Source Files]\nSource Files=1\nfile1=" + Path("none.txt") + "\n",
       nullptr, {Path("none.txt")}},
      {"empty file2", "[Source Files]\nSource Files=2\nfile1=" + Path("have.txt") + "\n", nullptr,
       {""}},
      {"nothing configured", "[Source Files]\nSource Files=0\n", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& comp : kCompanions) WriteFile(mod_ / comp.first, comp.second);
    if (c.removeCompanion) fs::remove(mod_ / c.removeCompanion);
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + dest + "\n" + c.config)), 0);
    std::vector<std::string> texts;
    for (auto& b : boxes.boxes) {
      EXPECT_EQ(b.first, "Could not open file");
      texts.push_back(b.second);
    }
    EXPECT_EQ(texts, c.boxes);
    EXPECT_FALSE(fs::exists(dest));
    for (const fs::path& d : {dir_, dir_ / "caller"})
      for (auto& e : fs::directory_iterator(d)) EXPECT_NE(e.path().extension(), ".exe") << e.path();
  }
}

TEST_F(Builds, ExeFileThatCannotBeOpenedDeepInTheTreeShowsItsBoxesOutward) {
  WriteFile(dir_ / "src" / "A" / "B" / "x.txt", "x");
  WriteFile(dir_ / "src" / "z.txt", "after");
  SysRestorer restore;
  plat::Sys().open = [](const char* path, int kind) -> plat::FileHandle {
    std::string p(path);
    if (p.size() >= 5 && p.compare(p.size() - 5, 5, "x.txt") == 0) return plat::kInvalidFile;
    return plat::DefaultSys().open(path, kind);
  };
  BoxRecorder boxes;
  std::string src = Path("src");
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + src + "\nDestDir=" + Path("mail.zip") + "\n")), 0);
  std::string s = Short(src) + "\\";
  std::vector<std::pair<std::string, std::string>> want = {
      {"Could not open file", s + "A\\B\\x.txt"},
      {"Can not open file", s + "A\\B\\"},
      {"Can not open file", s + "A\\"}};
  EXPECT_EQ(boxes.boxes, want);
  EXPECT_FALSE(fs::exists(dir_ / "mail.zip"));
}

TEST_F(Builds, ExeUnlistableSubfolderKeepsItsRecordAndTheWalkGoesOn) {
  if (!plat::DefaultSys().openFolder)
    GTEST_SKIP() << "this platform lists folders without the fault table's openFolder";
  WriteFile(dir_ / "src" / "locked" / "inside.txt", "hidden");
  WriteFile(dir_ / "src" / "open" / "seen.txt", "seen");
  SysRestorer restore;
  plat::Sys().openFolder = [](const char* path) -> void* {
    std::string p(path);
    while (!p.empty() && p.back() == '/') p.pop_back();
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
  EXPECT_EQ(names, (std::vector<std::string>{"lzexpand.dlx", "locked\\", "open\\", "open\\seen.txt"}));
}

TEST_F(Builds, ExeEntryPathTooLongEndsTheWalkAsAFailure) {
  // Even in short form the folder and the long name together pass 259.
  fs::path deep = dir_ / "src" / "deepfolder" / "deepfolder";
  WriteFile(deep / (std::string(240, 'n') + ".txt"), "x");
  BoxRecorder boxes;
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 0);
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes[0].first, "Could not open file");
  EXPECT_EQ(boxes.boxes[0].second.size(), 259u);
  for (size_t i = 1; i < boxes.boxes.size(); ++i) EXPECT_EQ(boxes.boxes[i].first, "Can not open file");
  EXPECT_FALSE(fs::exists(dir_ / "m.zip"));
}

TEST_F(Builds, ExeArchiveStepFailureIsReportedAndTheExistingFileKept) {
  WriteFile(dir_ / "have.txt", "h");
  WriteFile(dir_ / "mail.zip", "not an archive");
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("mail.zip") +
                        "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n")),
            0);
  EXPECT_EQ(ReadFile(dir_ / "mail.zip"), "not an archive");
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"caller", "have.txt", "job.ini", "lib", "mail.zip"}));
}

TEST_F(Builds, ExeTempPackageThatCannotBeCreatedFails) {
  WriteFile(dir_ / "have.txt", "h");
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("missing") +
                        "/mail.zip\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n")),
            0);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(Builds, ExeTreeWithOnlyAnEmptySubfolderGivesOneDirectoryRecord) {
  fs::create_directories(dir_ / "src" / "only");
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 1);
  bool ok = false;
  auto entries = ZipEntries(Path("m.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_TRUE(p.records[1].directory);
  EXPECT_EQ(p.records[1].name, "only\\");
}

}  // namespace
