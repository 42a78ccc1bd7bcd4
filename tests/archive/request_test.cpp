// The archive request in its two forms.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "archive/archive.h"
#include "frame/paths.h"
#include "package/package_test_util.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;

// The nonzero words of a request of n names.
std::map<size_t, PackWord> Set(const ZipRequest* r, size_t names) {
  // Zero words are left out of the map, so its size counts the words a request really sets, and a
  // stray one shows up even at an index no test names. r must hold at least
  // pack::RequestWords(names) words, since every one of them is read.
  std::map<size_t, PackWord> set;
  for (size_t i = 0; i < pack::RequestWords(names); ++i)
    if (r[i] != 0) set[i] = r[i];
  return set;
}

// The word is read as the address of a NUL-terminated string, so it must not be zero.
std::string At(PackWord w) { return reinterpret_cast<const char*>(w); }

// 34 words for one name and 36 for three mean 33 fixed words and one more per name. This agrees
// with kFirstName, whose offset 132 is word 33.
TEST(ZipRequest, LayoutIndicesAndSizes) {
  EXPECT_EQ(pack::RequestWords(1), 34u);
  EXPECT_EQ(pack::RequestWords(3), 36u);
  // Byte offsets of the 32-bit layout.
  const struct {
    size_t word;
    size_t offset;
  } fields[] = {{pack::kPackVersion, 8}, {pack::kProgress, 12}, {pack::kLevel, 60},
                {pack::kOptions, 72},    {pack::kRecurse, 76},  {pack::kAdd, 80},
                {pack::kNameCount, 120}, {pack::kArchive, 124}, {pack::kAttrMask, 128},
                {pack::kFirstName, 132}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.offset);
    // The table gives byte offsets for four-byte words, so the index is scaled by 4 whatever the
    // pointer size: kArchive at 124 has to be word 31.
    EXPECT_EQ(f.word * 4, f.offset);
  }
  // Byte totals are fixed only where a word has four bytes: 34 * 4 = 136 and 36 * 4 = 144.
  // Elsewhere the words grow with the pointer, and only the indices can be compared.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(pack::RequestWords(1) * sizeof(ZipRequest), 136u);
    EXPECT_EQ(pack::RequestWords(3) * sizeof(ZipRequest), 144u);
  }
  EXPECT_EQ(sizeof(ZipRequest), sizeof(void*));
}

TEST(ZipRequest, CallbackReturnsZeroForAnyArgument) {
  for (uint32_t v : {0u, 1u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(ArchiveCallback(v), 0);
}

class Requests : public Scratch {};

TEST_F(Requests, PackageFormSetsOnlyItsWords) {
  // The request is given a bare file name and must carry a full path, which is resolved against
  // the current folder. Without this step the comparison with dir_ below would fail.
  fs::current_path(dir_);
  char absolute[kPathSize];
  ZipRequest* r = PackageRequest("ZIP00420.exe", "D:\\Out\\mail.zip", absolute);
  ASSERT_NE(r, nullptr);
  std::map<size_t, PackWord> set = Set(r, 1);
  // The eight are the nonzero words checked one by one below. kOptions and kRecurse must stay zero
  // and so are not counted.
  EXPECT_EQ(set.size(), 8u);
  EXPECT_EQ(r[pack::kPackVersion], GetZipDllVersion());
  EXPECT_EQ(r[pack::kProgress], reinterpret_cast<PackWord>(&ArchiveCallback));
  EXPECT_EQ(r[pack::kLevel], 5u);
  EXPECT_EQ(r[pack::kAdd], 1u);
  EXPECT_EQ(r[pack::kNameCount], 1u);
  EXPECT_EQ(At(r[pack::kArchive]), "D:\\Out\\mail.zip");
  EXPECT_EQ(r[pack::kAttrMask], 7u);
  EXPECT_EQ(fs::path(At(r[pack::kFirstName])), fs::canonical(dir_) / "ZIP00420.exe");
  EXPECT_EQ(r[pack::kOptions], 0u);
  EXPECT_EQ(r[pack::kRecurse], 0u);
  FreeZipRequest(r);
}

TEST_F(Requests, PackageFormNeverCarriesAnUnsetName) {
  char absolute[kPathSize];
  // 300 characters do not fit a path buffer. The request must then carry the first 259 of them,
  // with no folder in front, rather than whatever the buffer held before.
  std::string tooLong(300, 'p');
  ZipRequest* r = PackageRequest(tooLong.c_str(), "x.zip", absolute);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(At(r[pack::kFirstName]), std::string(259, 'p'));
  FreeZipRequest(r);
}

TEST_F(Requests, SourcesFormForATreeAndForAList) {
  char tree[kPathSize] = "*.*";
  ZipRequest* r = SourcesRequest("out\\ZIP00007.zip", tree, 1, 1);
  ASSERT_NE(r, nullptr);
  // Two more than the package form's eight: kOptions and kRecurse are both 1 here.
  EXPECT_EQ(Set(r, 1).size(), 10u);
  EXPECT_EQ(r[pack::kNameCount], 1u);
  EXPECT_EQ(At(r[pack::kFirstName]), "*.*");
  EXPECT_EQ(r[pack::kOptions], 1u);
  EXPECT_EQ(r[pack::kRecurse], 1u);
  EXPECT_EQ(At(r[pack::kArchive]), "out\\ZIP00007.zip");
  FreeZipRequest(r);

  // Names lie kPathSize bytes apart, so the second starts at slots + kPathSize however short the
  // first is. Zero filling makes the untouched third slot an empty string.
  char slots[3 * kPathSize] = {};
  std::strcpy(slots, "C:\\A\\one.jpg");
  std::strcpy(slots + kPathSize, "two.txt");  // the third stays empty, as a missing key gives
  r = SourcesRequest("t.zip", slots, 3, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[pack::kNameCount], 3u);
  EXPECT_EQ(At(r[pack::kFirstName]), "C:\\A\\one.jpg");
  EXPECT_EQ(At(r[pack::kFirstName + 1]), "two.txt");
  // An empty slot keeps its place: the count stays 3 and its word points to an empty string, not
  // to null.
  EXPECT_EQ(At(r[pack::kFirstName + 2]), "");
  EXPECT_EQ(r[pack::kOptions], 0u);
  EXPECT_EQ(r[pack::kLevel], 5u);
  FreeZipRequest(r);
}

TEST_F(Requests, ARequestThatCannotBeAllocatedIsNeitherFilledNorSent) {
  testing_support::SysRestorer restore;
  plat::Sys().alloc = [](size_t) -> void* { return nullptr; };
  char absolute[kPathSize];
  EXPECT_EQ(PackageRequest("a.exe", "b.zip", absolute), nullptr);
  EXPECT_EQ(ArchiveExe("a.exe", Path("b.zip").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "b.zip"));
  // At four or eight bytes a word, this many names need more bytes than size_t can express.
  EXPECT_EQ(NewZipRequest(SIZE_MAX / 2), nullptr);
}

}  // namespace
