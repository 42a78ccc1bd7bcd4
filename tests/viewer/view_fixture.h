// A fixture for the no-argument mode's tests: a small source tree, its
// long-name package built by the library, and a cache folder to view it in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "package.h"
#include "platform.h"
#include "support/scratch.h"
#include "support/tralvo_module.h"
#include "view.h"

namespace testing_support {

inline std::string ViewOutDir() {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? d : "";
}

// The names directly in folder.
inline std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

inline plat::FileId Identity(const fs::path& p) {
  plat::FileId id{0, 0};
  EXPECT_TRUE(plat::PathIdentity(p.string().c_str(), &id)) << p;
  return id;
}

// The page's data lists: the part of "pics" or "docs" (section) in page.
inline std::string PageList(const std::string& page, const std::string& section) {
  size_t at = page.find("\"" + section + "\":[");
  if (at == std::string::npos) return "";
  size_t end = page.find("]]", at);
  return page.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
}

class ViewMode : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_FALSE(ViewOutDir().empty());
    std::string why;
    ASSERT_TRUE(lib_.Load((fs::path(ViewOutDir()) / TRALVO_LIB_FILE).string(), &why)) << why;
    src_ = dir_ / "src";
    WriteFile(src_ / "readme.txt", "hello\n");
    WriteFile(src_ / "photo 7.png", std::string("\x89PNG\r\n\x1a\n", 8) + "seven");
    WriteFile(src_ / "photo 67.png", std::string("\x89PNG\r\n\x1a\n", 8) + "sixty-seven");
    WriteFile(src_ / "Trip" / "notes.txt", "notes");
    root_ = dir_ / "cache";
    fs::create_directories(root_);
  }
  void TearDown() override {
    lib_.Unload();
    Scratch::TearDown();
  }
  // Builds a long-name package of src_ at trip.exe and reads it back.
  viewer::Package Build(const std::string& cmd = "readme.txt") {
    std::string pkg = Path("trip.exe");
    std::string ini = Path("job.ini");
    WriteFile(ini, "[MailPack]\nSrcDir=" + src_.string() + "\nDestDir=" + pkg + "\nCmdLine=" + cmd +
                       "\n");
    EXPECT_EQ(lib_.makeExe32(const_cast<char*>(ini.c_str()), 0, 0), 1);
    fs::permissions(pkg, fs::perms::owner_exec, fs::perm_options::add);
    viewer::Package p;
    std::string error;
    EXPECT_TRUE(viewer::ReadPackage(pkg, &p, &error)) << error;
    return p;
  }
  viewer::ViewPlace Prepare(const viewer::Package& pkg) {
    viewer::ViewPlace place;
    std::string error;
    EXPECT_TRUE(viewer::PrepareView(pkg, root_.string(), &place, &error)) << error;
    return place;
  }
  // Flips a byte of the data of pkg's payload's first entry, so that it fails
  // its check; the package's time moves on, so its key changes.
  void FlipFirstEntryByte(const viewer::Package& pkg) {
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
  }
  // Only the view's folder and its lock are in the cache: no copy, no leftover.
  void ExpectOneFolder(const viewer::ViewPlace& place) {
    std::string name = fs::path(place.folder).filename().string();
    EXPECT_EQ(Names(root_), (std::set<std::string>{name, name + ".lock"}));
  }

  TralvoModule lib_;
  fs::path src_;
  fs::path root_;
};

}  // namespace testing_support
