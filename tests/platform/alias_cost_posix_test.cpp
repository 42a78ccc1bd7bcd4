// The alias cache of the hosts' build of the POSIX body: a walk costs few
// status calls per file.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat_test::List;
using plat_test::Short;
using testing_support::Scratch;
using testing_support::WriteFile;

std::atomic<int> g_statusCalls{0};

bool CountedStatus(const char* path, bool follow, void* st) {
  ++g_statusCalls;
  return plat::DefaultSys().status(path, follow, st);
}

using AliasCost = Scratch;

// What the short build does for each file of a folder: list it, take the
// short form of the long path, open the short path, take its short form. With
// the folders watched, the names cost no status call: the listing's one per
// entry is all (and a few for folders whose neighbours change meanwhile).
TEST_F(AliasCost, AWalkMakesAboutOneStatusCallPerFile) {
  const intptr_t watches = plat::DefaultSys().openWatches();
  if (watches < 0) GTEST_SKIP() << "no folder watches here";
  ::close(static_cast<int>(watches));
  const int kFiles = 200;
  const fs::path folder = dir_ / "Long Folder Name" / "Inner Folder Name" / "Third Level Folder";
  for (int i = 0; i < kFiles; ++i)
    WriteFile(folder / ("Document number " + std::to_string(i) + ".text"), "x");
  const std::string longFolder = folder.string() + "/";
  EXPECT_NE(List(longFolder + "*").size(), 0u);  // the folders are listed once

  g_statusCalls = 0;
  plat::Sys().status = CountedStatus;
  std::vector<plat::FindData> all;
  List(longFolder + "*", &all);
  int files = 0;
  for (const plat::FindData& d : all) {
    if (d.attributes & plat::kAttrDirectory) continue;
    ++files;
    const std::string shortForm = Short(longFolder + d.name);
    ASSERT_NE(shortForm, "<none>") << d.name;
    plat::FileHandle h = plat::OpenRead(shortForm.c_str());
    ASSERT_NE(h, plat::kInvalidFile) << shortForm;
    plat::CloseFile(h);
    EXPECT_EQ(Short(shortForm), shortForm);
  }
  plat::Sys() = plat::DefaultSys();
  EXPECT_EQ(files, kFiles);
  EXPECT_LE(g_statusCalls.load(), kFiles + kFiles / 2) << "status calls for " << kFiles << " files";
}

}  // namespace
