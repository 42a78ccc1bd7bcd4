// Own files: the identities a build must never take as its sources, by path
// and by open file, the same object under any name, for the whole process.
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

// Files are registered by path or by open handle, then looked up through Excluded, which turns a
// path into a FileId and asks the table about that identity. The name used to register therefore
// plays no part in the lookup. The table belongs to the process, not to a test, so whatever a test
// registers stays until ClearExcludedSources runs.
class Sources : public Scratch {
 protected:
  void TearDown() override {
    // Entries left behind could match a later test's file if the file system gives an old identity
    // to a new file.
    plat::ClearExcludedSources();
    Scratch::TearDown();
  }
  // A path whose identity cannot be had also counts as not excluded, so a false result means
  // something only for a file that exists.
  bool Excluded(const std::string& path) {
    plat::FileId id;
    return plat::PathIdentity(path.c_str(), &id) && plat::IsExcludedSource(id);
  }
};

TEST_F(Sources, WhatIsRegisteredIsExcludedUnderAnyName) {
  WriteFile(Path("out.exe"), "package");
  WriteFile(Path("sub/archive.zip"), "archive");
  WriteFile(Path("source.txt"), "a source");
  WriteFile(Path("copy of out.exe"), "package");  // the same bytes, another file
  ASSERT_TRUE(plat::ExcludeFromSources(Path("out.exe").c_str()));
  // Registered through its handle but looked up by path below, so both ways must yield the same
  // identity.
  plat::OwnedFile open(plat::OpenRead(Path("sub/archive.zip").c_str()));
  ASSERT_TRUE(open.IsOpen());
  ASSERT_TRUE(plat::ExcludeFileFromSources(open.Get()));
  ASSERT_TRUE(plat::ExcludeFromSources(Path("out.exe").c_str()));  // twice is once

  const struct {
    std::string path;
    bool excluded;
  } cases[] = {
      {Path("out.exe"), true},
      {Path("sub/../out.exe"), true},
      {Path("sub/archive.zip"), true},
      {Path("source.txt"), false},
      {Path("copy of out.exe"), false},
      {Path("sub"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Excluded(c.path), c.excluded);
  }
  // One clear must drop everything, including out.exe, which was registered twice.
  plat::ClearExcludedSources();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(Excluded(c.path));
  }
}

TEST_F(Sources, NothingThereIsAFailure) {
  EXPECT_FALSE(plat::ExcludeFromSources(Path("missing").c_str()));
  // Read before the next calls, which fail for other reasons and may replace the code.
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
  EXPECT_FALSE(plat::ExcludeFromSources(""));
  EXPECT_FALSE(plat::ExcludeFromSources(nullptr));
  EXPECT_FALSE(plat::ExcludeFileFromSources(plat::kInvalidFile));
  EXPECT_NE(plat::LastError(), 0);
}

// Builds on several threads register and look up at once; the table holds
// at least 64.
TEST_F(Sources, TheTableIsSharedByEveryThread) {
  // Four threads with 20 files each register 80 distinct identities.
  const int kThreads = 4, kEach = 20;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      WriteFile(Path("f" + std::to_string(t) + "_" + std::to_string(i)), "x");
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock, and they are read only
  // after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string p = Path("f" + std::to_string(t) + "_" + std::to_string(i));
        if (!plat::ExcludeFromSources(p.c_str()) || !Excluded(p))
          ++failures[static_cast<size_t>(t)];
      }
    });
  for (std::thread& th : threads) th.join();
  // A second look once all threads are done finds entries that were present right after
  // registering but lost to another thread's insertion.
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<size_t>(t)], 0);
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(Excluded(Path("f" + std::to_string(t) + "_" + std::to_string(i))));
  }
}

}  // namespace
