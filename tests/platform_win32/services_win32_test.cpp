// The Win32 body's own answers for the newer services: the system's error
// codes, code-page conversion, devices refused by OpenRead, locks held
// against other handles, links in listings and anchored folders, the cache
// folder, and temporaries removable while a writer holds them.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

using Services = Scratch;

constexpr int kFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;     // ERROR_PATH_NOT_FOUND
constexpr int kDiskFull = 112;       // ERROR_DISK_FULL
constexpr int kHandleDiskFull = 39;  // ERROR_HANDLE_DISK_FULL

TEST_F(Services, ReasonsAreTheSystemsCodes) {
  EXPECT_TRUE(plat::IsNotFoundError(kFileNotFound));
  EXPECT_TRUE(plat::IsNotFoundError(kPathNotFound));
  EXPECT_TRUE(plat::IsNoSpaceError(kDiskFull));
  EXPECT_TRUE(plat::IsNoSpaceError(kHandleDiskFull));
  EXPECT_FALSE(plat::IsNoSpaceError(kFileNotFound));
  plat::SetLastError(0);
  EXPECT_EQ(plat::OpenRead(Path("nodir/missing.txt").c_str()), plat::kInvalidFile);
  EXPECT_EQ(plat::LastError(), kPathNotFound);
  EXPECT_EQ(plat::OpenRead(Path("missing.txt").c_str()), plat::kInvalidFile);
  EXPECT_EQ(plat::LastError(), kFileNotFound);
  std::string text = plat::ErrorText();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(Services, DevicesAreNotFiles) {
  for (const char* device : {"NUL", "CON", "\\\\.\\NUL"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(plat::OpenRead(device), plat::kInvalidFile);
    EXPECT_EQ(plat::OpenReadUtf8(device), plat::kInvalidFile);
    EXPECT_EQ(plat::OpenReadWrite(device), plat::kInvalidFile);
    EXPECT_EQ(plat::CreateAlways(device), plat::kInvalidFile);  // nothing would be made
  }
}

TEST_F(Services, ADeviceIsNoProfile) {
  for (const char* device : {"NUL", "CON", "\\\\.\\NUL"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(plat::ProfileInt("S", "k", 9, device), 9);
  }
}

TEST_F(Services, CodePageConversionOfANameOutsideIt) {
  const char japanese[] = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
  char buf[64];
  // Western code pages have no form for it; a code page that has one
  // round-trips it.
  uint32_t n = plat::Utf8ToCodePage(japanese, buf, sizeof buf);
  if (n != 0) {
    char back[64];
    ASSERT_GT(plat::CodePageToUtf8(buf, back, sizeof back), 0u);
    EXPECT_STREQ(back, japanese);
  } else {
    EXPECT_NE(plat::LastError(), 0);
  }
  // Invalid UTF-8 is no name.
  EXPECT_EQ(plat::Utf8ToCodePage("bad\xC3(", buf, sizeof buf), 0u);
}

TEST_F(Services, AUtf8ListingKeepsANameOutsideTheCodePage) {
  const char japanese[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
  WriteFile(dir_ / fs::u8path(japanese), "nihongo");
  plat::FindData d;
  plat::FindHandle h = plat::FindFirstUtf8((dir_.u8string() + "\\*.txt").c_str(), &d);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(d.name, japanese);
  plat::FindEnd(h);
}

// Every entry the code page's listing names opens: a name outside the code
// page comes in its short form (no '?'), a walk goes on below it, and the
// short form of a path below it is the system's own.
TEST_F(Services, ACodePageListingNamesEveryEntryInAFormThatOpensIt) {
  const char folder[] = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  const char file[] = "\xE8\xAA\x9E.txt";          // 語.txt
  char probe[16];
  if (plat::Utf8ToCodePage(folder, probe, sizeof probe) != 0)
    GTEST_SKIP() << "the code page holds the name";
  WriteFile(dir_ / fs::u8path(folder) / fs::u8path(file), "go");
  std::vector<std::string> names;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst((dir_.string() + "\\*.*").c_str(), &d);
  ASSERT_NE(h, nullptr);
  do names.push_back(d.name);
  while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  ASSERT_EQ(names.size(), 3u);  // ".", ".." and the folder
  const std::string sub = dir_.string() + "\\" + names[2];
  EXPECT_EQ(names[2].find('?'), std::string::npos) << names[2];
  EXPECT_NE(plat::PathAttributes(sub.c_str()) & plat::kAttrDirectory, 0u);

  h = plat::FindFirst((sub + "\\*.txt").c_str(), &d);
  ASSERT_NE(h, nullptr);
  const std::string inner = sub + "\\" + d.name;
  plat::FindEnd(h);
  EXPECT_EQ(std::string(d.name).find('?'), std::string::npos) << d.name;
  EXPECT_EQ(ReadFile(inner), "go");
  char shortForm[260];
  uint32_t n = plat::ShortPath(inner.c_str(), shortForm, sizeof shortForm);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof shortForm);
  EXPECT_EQ(ReadFile(shortForm), "go");
  // In place, as the contract allows.
  std::memcpy(shortForm, inner.c_str(), inner.size() + 1);
  EXPECT_EQ(plat::ShortPath(shortForm, shortForm, sizeof shortForm), n);
  EXPECT_EQ(ReadFile(shortForm), "go");

  // The UTF-8 listing keeps the long names.
  h = plat::FindFirstUtf8((dir_.u8string() + "\\*.*").c_str(), &d);
  ASSERT_NE(h, nullptr);
  names.clear();
  do names.push_back(d.name);
  while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", folder}));
}

// The second locker waits for the first: what it records comes after the
// first one's unlock. The lock is a byte past the data, so both handles
// still read the file meanwhile.
TEST_F(Services, ASecondLockerWaitsForTheFirst) {
  WriteFile(Path("archive.zip"), "PK");
  plat::FileHandle a = plat::OpenRead(Path("archive.zip").c_str());
  plat::FileHandle b = plat::OpenRead(Path("archive.zip").c_str());
  ASSERT_NE(a, plat::kInvalidFile);
  ASSERT_NE(b, plat::kInvalidFile);
  ASSERT_TRUE(plat::LockFile(a));
  std::mutex m;
  std::vector<std::string> order;
  std::thread second([&] {
    bool locked = plat::LockFile(b);
    std::lock_guard<std::mutex> hold(m);
    order.push_back(locked ? "b locked" : "b failed");
  });
  char buf[2];
  uint32_t got = 0;
  EXPECT_TRUE(plat::ReadBytes(b, buf, 2, &got));
  EXPECT_EQ(got, 2u);
  {
    std::lock_guard<std::mutex> hold(m);
    order.push_back("a unlocks");
  }
  EXPECT_TRUE(plat::UnlockFile(a));
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"a unlocks", "b locked"}));
  EXPECT_TRUE(plat::UnlockFile(b));
  EXPECT_FALSE(plat::UnlockFile(b));  // not held
  plat::CloseFile(a);
  plat::CloseFile(b);
}

TEST_F(Services, ATemporaryBeingWrittenCanBeRemoved) {
  plat::FileHandle h = plat::CreateAlways(Path("ZIP00001.zip").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  uint32_t put = 0;
  EXPECT_TRUE(plat::WriteBytes(h, "partial", 7, &put));
  int slot = plat::RegisterTemporary(Path("ZIP00001.zip").c_str());
  ASSERT_GE(slot, 0);
  plat::RemoveTemporaries();
  plat::UnregisterTemporary(slot);
  plat::CloseFile(h);
  EXPECT_FALSE(fs::exists(Path("ZIP00001.zip")));
}

TEST_F(Services, AnchoredNamesRefuseStreams) {
  plat::FolderHandle root = plat::OpenFolder(Path("").c_str());
  ASSERT_NE(root, plat::kInvalidFolder);
  WriteFile(Path("f.txt"), "f");
  EXPECT_EQ(plat::CreateFileIn(root, "f.txt:stream", true), plat::kInvalidFile);
  EXPECT_EQ(plat::OpenSubFolder(root, "C:", true), plat::kInvalidFolder);
  EXPECT_EQ(ReadFile(Path("f.txt")), "f");
  plat::CloseFolder(root);
}

// A reparse point planted in the target is never entered, and replacing it
// removes the link, never what it points at.
TEST_F(Services, AnchoredFoldersRefuseReparsePoints) {
  fs::create_directories(dir_ / "target");
  fs::create_directories(dir_ / "outside");
  WriteFile(dir_ / "outside" / "victim.txt", "victim");
  std::error_code ec;
  fs::create_directory_symlink(dir_ / "outside", dir_ / "target" / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  plat::FolderHandle root = plat::OpenFolder(Path("target").c_str());
  ASSERT_NE(root, plat::kInvalidFolder);
  EXPECT_NE(plat::AttributesIn(root, "link") & plat::kAttrReparsePoint, 0u);
  EXPECT_EQ(plat::OpenSubFolder(root, "link", true), plat::kInvalidFolder);
  plat::FileHandle f = plat::CreateFileIn(root, "link", true);
  EXPECT_NE(f, plat::kInvalidFile);
  plat::CloseFile(f);
  plat::CloseFolder(root);
  EXPECT_EQ(ReadFile(dir_ / "outside" / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "target" / "link")));
}

TEST_F(Services, TheCacheFolderIsLocalAppData) {
  const char* local = std::getenv("LOCALAPPDATA");
  char buf[1024];
  uint32_t n = plat::UserCacheFolder(buf, sizeof buf);
  if (!local || !*local) GTEST_SKIP() << "no LOCALAPPDATA (the shell's folder is taken)";
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof buf);
  EXPECT_TRUE(fs::is_directory(buf));
}

// Without the variable, the shell's folder for the same purpose: where the
// variable pointed, as both name the user's local application data.
TEST_F(Services, WithoutLocalAppDataTheShellNamesTheCacheFolder) {
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || !*local) GTEST_SKIP() << "no LOCALAPPDATA to compare with";
  const std::string saved = local;
  ASSERT_EQ(_putenv("LOCALAPPDATA="), 0);
  char buf[1024];
  uint32_t n = plat::UserCacheFolder(buf, sizeof buf);
  ASSERT_EQ(_putenv(("LOCALAPPDATA=" + saved).c_str()), 0);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof buf);
  EXPECT_TRUE(fs::equivalent(buf, saved)) << buf << " and " << saved;
}

TEST_F(Services, APrivateFolderIsMade) {
  EXPECT_TRUE(plat::CreatePrivateFolder(Path("mine").c_str()));
  EXPECT_TRUE(fs::is_directory(Path("mine")));
  WriteFile(Path("mine/inside.txt"), "x");  // its owner may write in it
  EXPECT_EQ(ReadFile(Path("mine/inside.txt")), "x");
  EXPECT_FALSE(plat::CreatePrivateFolder(Path("mine").c_str()));
}

}  // namespace
