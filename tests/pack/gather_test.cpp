// The sources of a request: entry names, numbered names for a second file
// of one name, case kept apart, the same file listed twice, devices and
// folders reached twice left out; the streamed walk (folders listed ahead on
// helpers) hands out the plain walk's sources in its order.
#include "gather.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pack.h"
#include "pack_test_util.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

TEST(GatherNames, CleanEntryNameAndNumberedName) {
  const struct {
    const char* in;
    const char* clean;
  } clean[] = {
      {"a/b.txt", "a/b.txt"},     {"C:\\x\\y.txt", "x/y.txt"}, {"/abs/./p/../q", "abs/p/q"},
      {"dir/", "dir/"},           {"..", ""},                  {"a//b", "a/b"},
      // Only a letter and ':' before a separator (or nothing) is a drive.
      {"a:b.txt", "a:b.txt"},     {"C:/x", "x"},               {"C:", ""},
      {"ab:c/d", "ab:c/d"},       {"1:/x", "1:/x"},            {"d/e:f", "d/e:f"},
  };
  for (const auto& c : clean) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pack::CleanEntryName(c.in), c.clean);
  }
  const struct {
    const char* in;
    unsigned n;
    const char* out;
  } numbered[] = {
      {"photo.jpg", 2, "photo (2).jpg"},   {"a/b/photo.jpg", 3, "a/b/photo (3).jpg"},
      {"README", 2, "README (2)"},         {".hidden", 2, ".hidden (2)"},
      {"x.tar.gz", 2, "x.tar (2).gz"},     {"dir.d/file", 2, "dir.d/file (2)"},
  };
  for (const auto& c : numbered) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pack::NumberedName(c.in, c.n), c.out);
  }
}

class Gather : public Scratch {
 protected:
  // entry -> path of every source the names give (recursed, every attribute).
  std::map<std::string, std::string> Sources(const std::vector<std::string>& names,
                                             const pack::Exclusions& exclude = {}) {
    std::vector<const char*> ptrs;
    for (const auto& n : names) ptrs.push_back(n.c_str());
    std::vector<pack::Source> out;
    EXPECT_EQ(pack::GatherSources(ptrs.data(), ptrs.size(), true, 7, exclude, &out), pack::kOk);
    std::map<std::string, std::string> byEntry;
    for (const auto& s : out) {
      EXPECT_EQ(byEntry.count(s.entry), 0u) << s.entry;
      byEntry[s.entry] = s.folder ? "" : s.path;
    }
    return byEntry;
  }
};

TEST_F(Gather, SecondFileOfOneNameIsNumberedAndTheFirstKeepsItsName) {
  WriteFile(dir_ / "a" / "photo.jpg", "A");
  WriteFile(dir_ / "b" / "photo.jpg", "B");
  WriteFile(dir_ / "c" / "photo.jpg", "C");
  WriteFile(dir_ / "d" / "photo (2).jpg", "D");
  auto got = Sources({Path("a/photo.jpg"), Path("b/photo.jpg"), Path("c/photo.jpg"),
                      Path("d/photo (2).jpg")});
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"photo.jpg", Path("a/photo.jpg")},
                                                     {"photo (3).jpg", Path("b/photo.jpg")},
                                                     {"photo (4).jpg", Path("c/photo.jpg")},
                                                     {"photo (2).jpg", Path("d/photo (2).jpg")}}));
}

TEST_F(Gather, OneFileListedTwiceAndTwoTreesOfOneFolderName) {
  WriteFile(dir_ / "x" / "src" / "a.txt", "1");
  WriteFile(dir_ / "y" / "src" / "a.txt", "2");
  WriteFile(dir_ / "y" / "src" / "b.txt", "3");
  auto got = Sources({Path("x/src/a.txt"), Path("x/src/a.txt"), Path("x/src"), Path("y/src")});
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"a.txt", Path("x/src/a.txt")},
                                                     {"src/", ""},
                                                     {"src/a.txt", Path("x/src/a.txt")},
                                                     {"src/a (2).txt", Path("y/src/a.txt")},
                                                     {"src/b.txt", Path("y/src/b.txt")}}));
}

TEST_F(Gather, ExcludedFilesAreLeftOutByIdentity) {
  WriteFile(dir_ / "t" / "keep.txt", "k");
  WriteFile(dir_ / "t" / "out.zip", "z");
  pack::Exclusions ex;
  plat::FileId id{};
  ASSERT_TRUE(plat::PathIdentity(Path("t/out.zip").c_str(), &id));
  ex.files.push_back(id);
  ex.haveFolder = plat::PathIdentity(Path("t").c_str(), &ex.folder);
  ASSERT_TRUE(ex.haveFolder);
  EXPECT_EQ(Sources({Path("t")}, ex),
            (std::map<std::string, std::string>{{"t/", ""}, {"t/keep.txt", Path("t/keep.txt")}}));
  EXPECT_EQ(Sources({Path("t/*.*")}, ex),
            (std::map<std::string, std::string>{{"keep.txt", Path("t/keep.txt")}}));
  EXPECT_EQ(Sources({Path("t/out.zip"), Path("t/keep.txt")}, ex),
            (std::map<std::string, std::string>{{"keep.txt", Path("t/keep.txt")}}));
}

// More folders than the helpers list ahead at once (nested, some empty,
// files between them) and one of many files: the stream hands out what the
// plain walk gathers, in the same order and with the same sizes, for a named
// folder and for a wildcard, with any number of helpers, while the sources
// already used are released.
TEST_F(Gather, TheStreamedWalkHandsOutThePlainWalksSourcesInOrder) {
  for (int a = 0; a < 30; ++a) {
    const fs::path top = dir_ / "t" / ("d" + std::to_string(a));
    WriteFile(top / "f.txt", std::to_string(a));
    for (int b = 0; b < 6; ++b) {
      if (b % 3 == 0) {
        fs::create_directories(top / ("e" + std::to_string(b)));  // empty
        continue;
      }
      WriteFile(top / ("s" + std::to_string(b)) / "deep" / "g.txt", "g");
      WriteFile(top / ("s" + std::to_string(b)) / "h.txt", "h");
    }
  }
  WriteFile(dir_ / "t" / "top.txt", "top");
  for (int w = 0; w < 600; ++w) WriteFile(dir_ / "t" / "wide" / ("w" + std::to_string(w)) / "x", "x");
  // A folder large enough for its entries to be settled in runs by several helpers.
  for (int m = 0; m < 1300; ++m) WriteFile(dir_ / "t" / "many" / ("m" + std::to_string(m)), std::string(m % 7, 'm'));
  WriteFile(dir_ / "t" / "many" / "n640" / "inner" / "i.txt", "i");  // listed amid the runs
  const pack::Exclusions none;
  for (const std::string& name : {Path("t"), Path("t") + "/*.*"}) {
    const char* names[] = {name.c_str()};
    std::vector<pack::Source> plain;
    ASSERT_EQ(pack::GatherSources(names, 1, true, 7, none, &plain), pack::kOk);
    ASSERT_GT(plain.size(), 2800u);
    for (unsigned jobs : {1u, 2u, 8u}) {
      SCOPED_TRACE(name + ", jobs " + std::to_string(jobs));
      pack_test::SetJobs(jobs);
      pack::SourceStream stream(names, 1, true, 7, none);
      std::vector<std::string> got;
      while (const pack::Source* src = stream.Next()) {
        got.push_back(src->entry + " " + src->path + " " + std::to_string(src->size));
        if (got.size() % 97 == 0) stream.Release(got.size() - 3);  // what a job no longer uses
      }
      EXPECT_EQ(stream.Finish(), pack::kOk);
      pack_test::SetJobs(0);
      ASSERT_EQ(got.size(), plain.size());
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], plain[i].entry + " " + plain[i].path + " " + std::to_string(plain[i].size)) << i;
    }
  }
}

}  // namespace
