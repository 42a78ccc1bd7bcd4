// The fixture of the end-to-end tests: a copy of the library, with the
// platform and archive libraries and fixture companions, in a scratch folder,
// so that ModuleDir is real; helpers to write configurations and read back
// what the builds made.
#pragma once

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

namespace testing_support {

// True when name ends in one of the builds' scratch names: "ZIP", five
// digits, then anything (an extension, or the archive library's temporary suffix).
inline bool IsScratchName(const std::string& name) {
  std::string base = fs::path(name).filename().string();
  return base.size() >= 8 && base.compare(0, 3, "ZIP") == 0 &&
         std::all_of(base.begin() + 3, base.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

class Builds : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    const char* out = std::getenv("TRALVO_OUT_DIR");
    ASSERT_NE(out, nullptr);
    mod_ = dir_ / "lib";
    fs::create_directories(mod_);
    // POSIX: the copied library's import of the platform library is the one
    // this program already has loaded. Windows: the copy carries its own
    // body of the layer and needs no platform DLL; that body, and this
    // program's, use the share of the body inside pack.dll. Either way the
    // message handler and fault table are the ones the tests swap.
    fs::copy_file(fs::path(out) / TRALVO_LIB_FILE, mod_ / TRALVO_LIB_FILE);
    if (TRALVO_LIBRARY_NEEDS_PLATFORM)
      fs::copy_file(fs::path(out) / TRALVO_PLATFORM_FILE, mod_ / TRALVO_PLATFORM_FILE);
    fs::copy_file(PackFile(out), mod_ / TRALVO_PACK_FILE);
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

  // The archive library put beside the copy of the library.
  virtual fs::path PackFile(const char* outDir) { return fs::path(outDir) / TRALVO_PACK_FILE; }

  // A configuration file with the given sections' text.
  std::string Ini(const std::string& text) {
    std::string p = Path("job.ini");
    WriteFile(p, text);
    return p;
  }
  // A configuration file of another name.
  std::string Ini2(const std::string& name, const std::string& text) {
    std::string p = Path(name);
    WriteFile(p, text);
    return p;
  }

 public:
  // For a build started from a hook while another runs.
  int CallMakeExe32(const std::string& ini) { return MakeExe32(ini); }

 protected:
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
  // The entries of a long-name package's payload archive, read back.
  std::map<std::string, std::string> Payload(const ParsedPackage& p) {
    EXPECT_EQ(p.records.size(), 2u);
    if (p.records.size() != 2) return {};
    const std::string zip = Path("payload.zip");
    WriteFile(zip, p.records[1].content);
    bool ok = false;
    auto entries = ZipEntries(zip, &ok);
    EXPECT_TRUE(ok);
    fs::remove(zip);
    return entries;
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

}  // namespace testing_support
