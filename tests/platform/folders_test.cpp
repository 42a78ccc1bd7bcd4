// A whole listing (ListFolder) on either body: the entries FindFirst gives,
// in its order, settled one by one on any thread.
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

using Listing = Scratch;

// The entries of folder as ListFolder settles them, every fourth on one of
// four threads.
std::vector<plat::ListedEntry> Whole(const std::string& folder, std::vector<std::string>* names,
                                     plat::FileId* id) {
  uint32_t count = 0;
  plat::FolderListing l = plat::ListFolder(folder.c_str(), id, &count);
  std::vector<plat::ListedEntry> entries(count);
  if (!l) return entries;
  // Holds char and not bool, because vector<bool> packs its elements into shared words and threads
  // writing neighbouring results would race.
  std::vector<char> ok(count, 0);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes t, t + 4, t + 8 and so on: with count 6, thread 0 settles 0 and 4, thread 1
      // settles 1 and 5. No index is shared and neither vector grows, so no lock is needed.
      for (uint32_t i = t; i < count; i += 4) ok[i] = plat::ListedEntryAt(l, i, &entries[i]);
    });
  // The threads use l, so all must be done before EndListing, and before their results are read.
  for (std::thread& t : threads) t.join();
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_TRUE(ok[i]) << i;
    names->push_back(entries[i].name);
  }
  plat::EndListing(l);
  return entries;
}

TEST_F(Listing, GivesWhatFindFirstGivesWithoutTheDots) {
  WriteFile(Path("b.txt"), "12345");
  WriteFile(Path("a long name.text"), "1");
  WriteFile(Path("sub/inside.txt"), "inside");
  for (int i = 0; i < 40; ++i) WriteFile(Path("many/" + std::to_string(i) + ".txt"), std::string(i, 'x'));

  std::vector<plat::FindData> found;
  std::vector<std::string> listed = plat_test::List(Path("*.*"), &found), names;
  // The two start out different, so the comparison below cannot pass if neither call writes its
  // result.
  plat::FileId id{0, 0}, want{1, 1};
  std::vector<plat::ListedEntry> entries = Whole(dir_.string(), &names, &id);
  ASSERT_TRUE(plat::PathIdentity(dir_.string().c_str(), &want));
  EXPECT_EQ(id, want);
  std::vector<std::string> withoutDots;
  for (const std::string& n : listed)
    if (n != "." && n != "..") withoutDots.push_back(n);
  EXPECT_EQ(names, withoutDots);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The dots lead found but are absent from entries, so entry 0 pairs with found[2].
    const plat::FindData& d = found[i + 2];
    SCOPED_TRACE(d.name);
    // The read-only bit is masked on both sides, so the two listings may differ in it.
    EXPECT_EQ(entries[i].attributes & ~plat::kAttrReadOnly, d.attributes & ~plat::kAttrReadOnly);
    EXPECT_EQ(entries[i].size, d.size);
    EXPECT_FALSE(entries[i].unnamable);
  }

  names.clear();
  entries = Whole(Path("many"), &names, nullptr);
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(names, [&] {
    std::vector<std::string> n;
    for (const std::string& x : plat_test::List(Path("many/*.*")))
      if (x != "." && x != "..") n.push_back(x);
    return n;
  }());
}

TEST_F(Listing, AnEmptyFolderListsNothingAndWhatCannotBeListedFails) {
  fs::create_directory(dir_ / "empty");
  WriteFile(Path("file.txt"), "not a folder");
  // Starts at 7 so that the zero below has to come from ListFolder.
  uint32_t count = 7;
  plat::FolderListing l = plat::ListFolder(Path("empty").c_str(), nullptr, &count);
  // An empty folder still gives a listing that must be ended; null is kept for failure.
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(count, 0u);
  plat::ListedEntry e;
  EXPECT_FALSE(plat::ListedEntryAt(l, 0, &e));
  plat::EndListing(l);
  plat::EndListing(nullptr);

  for (const std::string& path : {Path("missing"), Path("file.txt")}) {
    SCOPED_TRACE(path);
    plat::SetLastError(0);
    EXPECT_EQ(plat::ListFolder(path.c_str(), nullptr, &count), nullptr);
    EXPECT_NE(plat::LastError(), 0);
  }
  // The comma operator runs the listing first and then reads the error it left.
  EXPECT_TRUE(plat::IsNotFoundError((plat::ListFolder(Path("missing").c_str(), nullptr, &count),
                                     plat::LastError())));
  // A null path or a null count is refused, even when the folder exists.
  EXPECT_EQ(plat::ListFolder(nullptr, nullptr, &count), nullptr);
  EXPECT_EQ(plat::ListFolder(Path("empty").c_str(), nullptr, nullptr), nullptr);
}

}  // namespace
