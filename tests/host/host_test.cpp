// A host of the library: copies Tralvo32.dll with pack.dll, platform.dll and
// fixture companions into a scratch folder, loads it from there and calls
// both entries by ordinal, as the hosts it is made for do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "e2e/fixture_companions.h"
#include "e2e/package_reader.h"
#include "e2e/zip_entries.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;

using MakeExe32Fn = int(__stdcall*)(char*, int, int);  // ordinal 1
using MakeExeFn = int(__stdcall*)(char*);              // ordinal 2

// Empty when the variable is unset, which SetUp turns into a failed assertion before anything is
// copied.
std::string OutDir() {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? d : "";
}

// Copies the named modules of the output folder into dir.
void CopyModules(const fs::path& dir, std::initializer_list<const char*> names) {
  // An existing folder is accepted, so a test can call this twice for one dir. copy_file throws if
  // its target exists, so the second call must name other modules.
  fs::create_directories(dir);
  for (const char* name : names) fs::copy_file(fs::path(OutDir()) / name, dir / name);
}

// The temporary name a build on this thread gives its archive: "ZIP" and the
// last five decimal digits of the thread's identifier.
std::string TempName(const char* ext) {
  // Padded to five digits: thread 1200042 gives "ZIP00042.zip", 12 characters and the terminator,
  // which fit in 16. The name matches only if the build ran on the calling thread.
  char name[16];
  std::snprintf(name, sizeof name, "ZIP%05u%s", static_cast<unsigned>(plat::ThreadId() % 100000),
                ext);
  return name;
}

// Gives each test its own copy of the library, loaded from the scratch folder, with both entries
// looked up and the current folder set to "caller". Tests write job.ini with Ini, then pass its
// path to MakeExe32 or MakeExe.
class Host : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_FALSE(OutDir().empty());
    mod_ = dir_ / "lib";
    CopyModules(mod_, {"Tralvo32.dll", "pack.dll", "platform.dll"});
    // The companions' contents are fixture strings, so the tests can compare the stub and support
    // records of a package with them byte for byte.
    for (const auto& c : kCompanions) WriteFile(mod_ / c.first, c.second);
    char why[256] = "";
    lib_ = plat::LoadModule((mod_ / "Tralvo32.dll").string().c_str(), why, sizeof why);
    ASSERT_NE(lib_, nullptr) << why;
    makeExe32_ = reinterpret_cast<MakeExe32Fn>(plat::ModuleEntryOrdinal(lib_, 1));
    makeExe_ = reinterpret_cast<MakeExeFn>(plat::ModuleEntryOrdinal(lib_, 2));
    ASSERT_TRUE(makeExe32_ && makeExe_);
    fs::create_directories(dir_ / "caller");
    // Relative names in a job, such as file1=one.txt, are looked up from here and not from the
    // library's folder.
    fs::current_path(dir_ / "caller");
  }
  void TearDown() override {
    // Unloaded first: a loaded DLL's file cannot be removed.
    plat::UnloadModule(lib_);
    Scratch::TearDown();
  }

  std::string Ini(const std::string& text) {
    std::string p = Path("job.ini");
    WriteFile(p, text);
    return p;
  }
  // The tests pass option 1 for a job that lists its files and 0 for one that names a source tree.
  int MakeExe32(const std::string& ini, int option) {
    return makeExe32_(const_cast<char*>(ini.c_str()), option, 0);
  }
  int MakeExe(const std::string& ini) { return makeExe_(const_cast<char*>(ini.c_str())); }

  // Checks a long-name package and returns the entries of its ZIP payload.
  std::map<std::string, std::string> Exe32Payload(const fs::path& package, const std::string& cmd) {
    // The parser is told the stub's length, so the package is split at the size of the expvw32.exe
    // fixture.
    ParsedPackage p = ParsePackage(ReadFile(package), kCompanions.at("expvw32.exe").size());
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.stub, kCompanions.at("expvw32.exe"));
    EXPECT_EQ(ReadFile(package).substr(p.stub.size(), 16), MarkerBytes());
    EXPECT_EQ(p.cmdLine, cmd);
    // The checks below index records 0 and 1, so any other count returns an empty map after
    // recording the failure.
    if (p.records.size() != 2) {
      ADD_FAILURE() << "records: " << p.records.size();
      return {};
    }
    EXPECT_EQ(p.records[0].name, "unpack.dll");
    EXPECT_EQ(p.records[0].kind, 0u);
    EXPECT_EQ(p.records[0].content, kCompanions.at("unpack.dll"));
    EXPECT_EQ(p.records[1].name, TempName(".zip"));
    EXPECT_EQ(p.records[1].kind, 1u);
    // ZipEntries reads from a path, so the payload is first written out as a file of its own.
    WriteFile(dir_ / "payload.zip", p.records[1].content);
    bool ok = false;
    auto entries = ZipEntries(Path("payload.zip"), &ok);
    EXPECT_TRUE(ok);
    return entries;
  }

  fs::path mod_;
  plat::ModuleHandle lib_ = nullptr;
  MakeExe32Fn makeExe32_ = nullptr;
  MakeExeFn makeExe_ = nullptr;
};

TEST_F(Host, OrdinalsNameTheDecoratedEntriesAndNothingElse) {
  // The decorated name spells out the signature: YG is __stdcall, H an int result, PAD a char* and
  // HH two ints, which is MakeExe32Fn. Name and ordinal must lead to the same address.
  EXPECT_EQ(plat::ModuleEntry(lib_, "?MakeEXE32@@YGHPADHH@Z"), reinterpret_cast<void*>(makeExe32_));
  EXPECT_EQ(plat::ModuleEntry(lib_, "?MakeEXE@@YGHPAD@Z"), reinterpret_cast<void*>(makeExe_));
  EXPECT_EQ(plat::ModuleEntryOrdinal(lib_, 3), nullptr);
  EXPECT_EQ(plat::ModuleEntry(lib_, "DllMain"), nullptr);
}

TEST_F(Host, Exe32ListModePackagesTheListedFiles) {
  WriteFile(dir_ / "caller" / "one.txt", "1");
  WriteFile(dir_ / "elsewhere" / "two.txt", "22");
  // One file is named relative to the caller's folder and one by full path from another folder.
  // Both are expected under their bare file names.
  std::string ini = Ini("[MailPack]\nDestDir=" + Path("pack.exe") + "\nCmdLine=one.txt\n" +
                        "[Source Files]\nSource Files=2\nfile1=one.txt\nfile2=" +
                        Path("elsewhere") + "\\two.txt\n");
  ASSERT_EQ(MakeExe32(ini, 1), 1);
  // The call must leave the host's current folder as it found it.
  EXPECT_EQ(fs::current_path(), dir_ / "caller");
  EXPECT_EQ(Exe32Payload(dir_ / "pack.exe", "one.txt"),
            (std::map<std::string, std::string>{{"one.txt", "1"}, {"two.txt", "22"}}));
}

TEST_F(Host, Exe32TreeModePackagesTheSourceTree) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "Long Report.text", "a long name");
  // 70000 does not fit in 16 bits: a size cut to them would read 4464.
  WriteFile(dir_ / "src" / "sub" / "b.bin", std::string(70000, 'b'));
  fs::create_directories(dir_ / "src" / "empty");
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("trip.exe") +
                        "\nCmdLine=a.txt\n");
  ASSERT_EQ(MakeExe32(ini, 0), 1);
  // Folders are entries of their own, with a trailing slash and no content, so the empty one is
  // kept too. The map makes the archive's order irrelevant.
  const std::map<std::string, std::string> want = {{"a.txt", "alpha"},
                                                   {"Long Report.text", "a long name"},
                                                   {"sub/", ""},
                                                   {"sub/b.bin", std::string(70000, 'b')},
                                                   {"empty/", ""}};
  EXPECT_EQ(Exe32Payload(dir_ / "trip.exe", "a.txt"), want);
}

TEST_F(Host, ExePutsAShortNamePackageIntoTheZipAtDestDir) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "Long Report.text", "a long name");
  WriteFile(dir_ / "src" / "sub" / "b.bin", "bee");
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("mail.zip") +
                        "\nCmdLine=A.TXT\n");
  ASSERT_EQ(MakeExe(ini), 1);

  bool ok = false;
  auto entries = ZipEntries(Path("mail.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  // The zip at DestDir holds a single entry, the package itself, which is then parsed from memory.
  EXPECT_EQ(entries.begin()->first, TempName(".exe"));
  ParsedPackage p = ParsePackage(entries.begin()->second, kCompanions.at("expvw.exe").size());
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.stub, kCompanions.at("expvw.exe"));
  EXPECT_EQ(p.cmdLine, "A.TXT");
  ASSERT_FALSE(p.records.empty());
  EXPECT_EQ(p.records[0].name, "lzexpand.dlx");
  EXPECT_EQ(p.records[0].content, kCompanions.at("lzexpand.dlx"));

  // The folder's listing order is the file system's: compare as a set.
  char alias[260];
  // The alias depends on the file system, so the test asks for it instead of writing it down. A
  // length of 0 or one that does not fit the buffer fails here.
  uint32_t n = plat::ShortPath(Path("src/Long Report.text").c_str(), alias, sizeof alias);
  ASSERT_TRUE(n > 0 && n < sizeof alias);
  std::string longShort = fs::path(alias).filename().string();
  // An 8.3 name has at most 8 + 1 + 3 = 12 characters. "Long Report.text" has 16, so getting the
  // long name back would fail.
  EXPECT_LE(longShort.size(), 12u);
  std::map<std::string, std::pair<bool, std::string>> got;
  // Starts at 1 because record 0 is the support module checked above.
  for (size_t i = 1; i < p.records.size(); ++i) {
    EXPECT_EQ(p.records[i].kind, 0u);
    got[p.records[i].name] = {p.records[i].directory, p.records[i].content};
  }
  const std::map<std::string, std::pair<bool, std::string>> want = {
      {"a.txt", {false, "alpha"}},
      {longShort, {false, "a long name"}},
      {"sub\\", {true, ""}},
      {"sub\\b.bin", {false, "bee"}}};
  EXPECT_EQ(got, want);
}

// Puts PATH back when it goes.
class PathRestorer {
 public:
  PathRestorer() {
    const char* p = std::getenv("PATH");
    // Copied at once, since a later _putenv_s may invalidate the pointer. An unset PATH is saved
    // as "", and _putenv_s with an empty value removes the variable, so it ends up unset again.
    saved_ = p ? p : "";
  }
  ~PathRestorer() { _putenv_s("PATH", saved_.c_str()); }

 private:
  std::string saved_;
};

// Not derived from Host, whose SetUp loads the library together with pack.dll; here the test
// itself decides which files are present.
class Loading : public Scratch {};

TEST_F(Loading, TheLibraryDoesNotLoadWithoutTheArchiveLibrary) {
  // The output folder is on the search path under the test runner; the
  // loader must find pack.dll beside the library or nowhere.
  PathRestorer path;
  ASSERT_EQ(_putenv_s("PATH", "C:\\windows\\system32;C:\\windows"), 0);
  CopyModules(dir_ / "alone", {"Tralvo32.dll", "platform.dll"});
  char why[256] = "";
  plat::ModuleHandle lib = plat::LoadModule(Path("alone/Tralvo32.dll").c_str(), why, sizeof why);
  EXPECT_EQ(lib, nullptr);
  EXPECT_STRNE(why, "");
  plat::UnloadModule(lib);

  // Adding just pack.dll to the same folder, with PATH still cut down, must make the load succeed.
  // This shows that the first failure came from that file's absence.
  CopyModules(dir_ / "alone", {"pack.dll"});
  lib = plat::LoadModule(Path("alone/Tralvo32.dll").c_str(), why, sizeof why);
  EXPECT_NE(lib, nullptr) << why;
  plat::UnloadModule(lib);
}

}  // namespace
