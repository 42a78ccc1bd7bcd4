// Files: opening kinds, data, 64-bit sizes, positions, names, attributes,
// and faults injected through the system table.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat_test::ReadAll;
using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// True only if the call succeeds and reports the full length, so a short write counts as a failure
// too. The length is passed as 32 bits, so the text has to stay below 4 GiB.
bool WriteText(plat::FileHandle h, const std::string& text) {
  uint32_t put = 0;
  return plat::WriteBytes(h, text.data(), static_cast<uint32_t>(text.size()), &put) &&
         put == text.size();
}

using Files = Scratch;

TEST_F(Files, CreateAlwaysTruncatesAndCreateNewRefusesAnExistingFile) {
  std::string p = Path("f.bin");
  plat::FileHandle h = plat::CreateNew(p.c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  EXPECT_TRUE(WriteText(h, "hello"));
  EXPECT_TRUE(plat::CloseFile(h));
  EXPECT_EQ(plat::CreateNew(p.c_str()), plat::kInvalidFile);
  EXPECT_EQ(ReadFile(p), "hello");

  h = plat::CreateAlways(p.c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  // Starts at 99 so that the 0 must come from FileSize: the five bytes of "hello" are gone as soon
  // as CreateAlways returns, before anything new is written.
  uint64_t size = 99;
  EXPECT_TRUE(plat::FileSize(h, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(WriteText(h, "new"));
  EXPECT_TRUE(plat::CloseFile(h));
  EXPECT_EQ(ReadAll(p), "new");
}

TEST_F(Files, OpeningFailsOnMissingFilesAndFolders) {
  fs::create_directory(dir_ / "sub");
  for (const std::string& p : {Path("missing"), Path("sub"), Path("nodir/file")}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(plat::OpenRead(p.c_str()), plat::kInvalidFile);
    EXPECT_EQ(plat::OpenReadWrite(p.c_str()), plat::kInvalidFile);
    uint64_t size = 7;
    EXPECT_EQ(plat::OpenReadSized(p.c_str(), &size), plat::kInvalidFile);
  }
  // The missing file is tried again alone, so the code read next belongs to this call and not to
  // another path of the loop.
  uint64_t size = 7;
  EXPECT_EQ(plat::OpenReadSized(Path("missing").c_str(), &size), plat::kInvalidFile);
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
  EXPECT_EQ(plat::CreateAlways(Path("nodir/file").c_str()), plat::kInvalidFile);
  EXPECT_FALSE(plat::CloseFile(plat::kInvalidFile));
}

TEST_F(Files, ReadStopsAtTheEndAndReadWriteKeepsTheContent) {
  std::string p = Path("data");
  WriteFile(p, "0123456789");
  plat::FileHandle h = plat::OpenReadWrite(p.c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  char buf[32] = {};
  uint32_t got = 0;
  EXPECT_TRUE(plat::ReadBytes(h, buf, sizeof buf, &got));
  EXPECT_EQ(got, 10u);
  // Reading at the end is a success with a count of 0, so a caller recognizes the end by the
  // count, not by the result.
  EXPECT_TRUE(plat::ReadBytes(h, buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);
  uint64_t pos = 0;
  EXPECT_TRUE(plat::Seek(h, 2, plat::kSeekBegin, &pos));
  EXPECT_EQ(pos, 2u);
  // Replaces bytes 2 and 3 and leaves the position at 4, from which the step of -3 lands on 1.
  EXPECT_TRUE(WriteText(h, "ab"));
  EXPECT_TRUE(plat::Seek(h, -3, plat::kSeekCurrent, &pos));
  EXPECT_EQ(pos, 1u);
  EXPECT_TRUE(plat::Seek(h, 0, plat::kSeekEnd, &pos));
  EXPECT_EQ(pos, 10u);
  // The file has 10 bytes, so 11 back from its end would be position -1, which is refused.
  EXPECT_FALSE(plat::Seek(h, -11, plat::kSeekEnd, &pos));
  EXPECT_TRUE(plat::CloseFile(h));
  EXPECT_EQ(ReadFile(p), "01ab456789");
}

TEST_F(Files, SizesAndPositionsPast4GiB) {
  std::string p = Path("sparse");
  WriteFile(p, "x");
  // This is 5368709123. Cut to 32 bits it would be 1073741827, so a size or position that loses
  // its upper half cannot match.
  const uint64_t big = (5ull << 30) + 3;
  fs::resize_file(p, big);
  plat::FileHandle h = plat::OpenRead(p.c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  uint64_t size = 0, pos = 0;
  EXPECT_TRUE(plat::FileSize(h, &size));
  EXPECT_EQ(size, big);
  EXPECT_TRUE(plat::Seek(h, -1, plat::kSeekEnd, &pos));
  EXPECT_EQ(pos, big - 1);
  // Growing a file fills it with zeros, so its last byte reads as '\0'; the 'z' shows that the
  // read really stored something.
  char c = 'z';
  uint32_t got = 0;
  EXPECT_TRUE(plat::ReadBytes(h, &c, 1, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(c, '\0');
  EXPECT_TRUE(plat::CloseFile(h));
}

TEST_F(Files, MoveReplacesAndDeleteTakesFilesOnly) {
  WriteFile(Path("from"), "new");
  WriteFile(Path("to"), "old");
  EXPECT_TRUE(plat::MovePath(Path("from").c_str(), Path("to").c_str()));
  EXPECT_FALSE(fs::exists(Path("from")));
  EXPECT_EQ(ReadFile(Path("to")), "new");
  // The first move took the source away, so the same call now has nothing to move.
  EXPECT_FALSE(plat::MovePath(Path("from").c_str(), Path("to").c_str()));

  EXPECT_TRUE(plat::CreateFolder(Path("sub").c_str()));
  EXPECT_FALSE(plat::CreateFolder(Path("sub").c_str()));
  // One level is made per call: "a" does not exist, so "a/b" cannot be created.
  EXPECT_FALSE(plat::CreateFolder(Path("a/b").c_str()));
  // A folder has to survive DeletePath, and RemoveFolder below relies on it still being there.
  EXPECT_FALSE(plat::DeletePath(Path("sub").c_str()));
  EXPECT_TRUE(plat::DeletePath(Path("to").c_str()));
  EXPECT_FALSE(plat::DeletePath(Path("to").c_str()));
  EXPECT_TRUE(plat::RemoveFolder(Path("sub").c_str()));
  EXPECT_FALSE(fs::exists(Path("sub")));
}

TEST_F(Files, AttributesAndTimes) {
  WriteFile(Path("file"), "x");
  fs::create_directory(dir_ / "sub");
  EXPECT_EQ(plat::PathAttributes(Path("missing").c_str()), plat::kNoAttributes);
  // A new file is Normal, or Archive where the file system keeps that bit.
  const uint32_t fileAttributes = plat::PathAttributes(Path("file").c_str());
  EXPECT_TRUE(fileAttributes == plat::kAttrNormal || fileAttributes == plat::kAttrArchive)
      << fileAttributes;
  // Only the one bit is tested here, so a folder may carry other attributes as well.
  EXPECT_TRUE(plat::PathAttributes(Path("sub").c_str()) & plat::kAttrDirectory);

  const int64_t when = 1000000000;  // 2001-09-09
  EXPECT_TRUE(plat::SetPathModTime(Path("file").c_str(), when));
  int64_t got = 0;
  EXPECT_TRUE(plat::PathModTime(Path("file").c_str(), &got));
  EXPECT_EQ(got, when);
  EXPECT_FALSE(plat::PathModTime(Path("missing").c_str(), &got));
}

TEST_F(Files, BytesWrittenCountsEveryByte) {
  plat::FileHandle h = plat::CreateAlways(Path("count").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  // The counter takes no handle, so it may already hold bytes of other files; only the difference
  // from this value is meaningful.
  uint64_t before = plat::BytesWritten();
  EXPECT_TRUE(WriteText(h, std::string(70000, 'a')));
  EXPECT_EQ(plat::BytesWritten() - before, 70000u);
  plat::CloseFile(h);
}

// The bytes a mixed run of writes and copies gives, through a buffer or not.
std::string WriteMixed(const std::string& out, const std::string& src, bool buffered,
                       std::vector<uint64_t>* positions) {
  // A failure returns a short text in angle brackets instead of the file's content. The caller's
  // size check tells the two apart.
  plat::FileHandle h = plat::CreateAlways(out.c_str());
  if (h == plat::kInvalidFile) return "<not created>";
  WriteText(h, "head");  // a buffer taken at a position other than 0
  if (buffered && !plat::BufferWrites(h)) return "<no buffer>";
  plat::FileHandle in = plat::OpenRead(src.c_str());
  // CopyBytes is given no length for this buffer, so it is made larger than the largest size
  // below, 300000.
  std::vector<char> buf(400000);
  uint64_t before = plat::BytesWritten();
  // Follows the file position, which already includes the four bytes of "head". The count in
  // `before` was taken after them, hence the `written - 4` below.
  uint64_t written = 4;
  // Sizes below, at and past the buffer's, so that it fills, overflows and
  // is bypassed.
  for (uint32_t size : {0u, 1u, 10u, 32768u, 65535u, 262144u, 300000u, 7u}) {
    // The fill letter depends on the size, for example 'b' for 1 and 'k' for 10, so neighbouring
    // chunks can be told apart in the result.
    std::string chunk(size, static_cast<char>('a' + size % 26));
    uint32_t put = 0, copied = 0;
    if (!plat::WriteBytes(h, chunk.data(), size, &put) || put != size) return "<write failed>";
    if (!plat::CopyBytes(in, h, buf.data(), size, &copied) || copied != size)
      return "<copy failed>";
    // A round adds the chunk and a copy of the same length. After sizes 0, 1 and 10 the position
    // is 4 + 0 + 2 + 20 = 26.
    written += 2ull * size;
    uint64_t pos = 0, fileSize = 0;
    if (!plat::Seek(h, 0, plat::kSeekCurrent, &pos)) return "<no position>";
    positions->push_back(pos);
    // Both equalities must hold with and without a buffer: neither the position nor the count may
    // lag behind the bytes already accepted.
    if (pos != written || plat::BytesWritten() - before != written - 4) return "<miscounted>";
    // By this round 4 + 2 * 98314 = 196632 bytes have been accepted, and FileSize has to report
    // them all, gathered or not.
    if (size == 65535u && (!plat::FileSize(h, &fileSize) || fileSize != written))
      return "<wrong size>";
  }
  // A move elsewhere sends what is gathered first; writing there overwrites.
  uint64_t pos = 0;
  // Bytes 1 and 2 are overwritten, which turns "head" into "hEAd" and adds no length, so the end
  // is still at `written` on the next line.
  if (!plat::Seek(h, 1, plat::kSeekBegin, &pos) || pos != 1 || !WriteText(h, "EA")) return "<seek>";
  if (!plat::Seek(h, 0, plat::kSeekEnd, &pos) || pos != written || !WriteText(h, "tail"))
    return "<seek end>";
  plat::CloseFile(in);
  // The close may be what sends the last gathered bytes, so its result counts, and the file is
  // read back only after it.
  if (!plat::CloseFile(h)) return "<close failed>";
  return ReadFile(out);
}

TEST_F(Files, BufferedWritesGiveTheSameFileAsDirectOnes) {
  std::string src;
  // The copies take 660465 bytes in all, so a source of at least 700000 never runs out. The
  // running numbers make a copy from a wrong offset visible.
  for (int i = 0; src.size() < 700000; ++i) src += std::to_string(i) + ",";
  WriteFile(Path("src"), src);
  std::vector<uint64_t> direct, gathered;
  std::string expected = WriteMixed(Path("direct"), Path("src"), false, &direct);
  // A complete file has 4 + 2 * 660465 + 4 = 1320938 bytes. Without this check, two runs failing
  // with the same short text would compare as equal.
  ASSERT_GT(expected.size(), 1000000u) << expected;
  EXPECT_EQ(expected.substr(0, 4), "hEAd");
  EXPECT_EQ(WriteMixed(Path("buffered"), Path("src"), true, &gathered), expected);
  EXPECT_EQ(gathered, direct);
}

TEST_F(Files, AnOwnedFileIsClosedOnceByWhoeverHoldsItLast) {
  WriteFile(Path("data"), "abc");
  plat::FileHandle raw = plat::kInvalidFile;
  {
    plat::OwnedFile f(plat::OpenRead(Path("data").c_str()));
    ASSERT_TRUE(f.IsOpen());
    // Kept only to try the handle after its owner is gone; it carries no duty to close.
    raw = f.Get();
    plat::OwnedFile moved(std::move(f));
    // The owner moved from must be empty, or two destructors would close the same handle.
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(moved.Get(), raw);
    plat::OwnedFile assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Get(), raw);
    EXPECT_EQ(ReadAll(Path("data")), "abc");  // still open, still readable
  }
  // Closed with the last owner: the handle no longer reads.
  char c;
  uint32_t got = 0;
  // Nothing may be opened between the end of the scope and this read: the system could give the
  // same handle value to the new file, and the read would then succeed.
  EXPECT_FALSE(plat::ReadBytes(raw, &c, 1, &got));

  plat::OwnedFile kept(plat::OpenRead(Path("data").c_str()));
  // From here the caller has to close the handle, because `kept` no longer will.
  plat::FileHandle released = kept.Release();
  EXPECT_FALSE(kept.IsOpen());
  EXPECT_TRUE(plat::CloseFile(released));  // Release gave it up unclosed

  plat::OwnedFile closed(plat::CreateAlways(Path("out").c_str()));
  EXPECT_TRUE(closed.Close());
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_FALSE(closed.Close());  // nothing left to close
}

// Puts the live system table back whatever a test swapped in.
class Faults : public Scratch {
 protected:
  // Runs even when an ASSERT has left the test early, so a replaced entry does not reach the next
  // test.
  void TearDown() override {
    plat::Sys() = plat::DefaultSys();
    Scratch::TearDown();
  }
};

// Kept outside the function because a table entry receives no context of its own. It must be set
// to 0 before each use.
int g_writeCalls = 0;

// The first call writes at most 3 bytes, every later one fails.
int64_t WriteThreeThenFail(plat::FileHandle h, const void* buf, uint32_t size) {
  // The value before the increment is tested: the first call sees 0 and goes on, the second sees 1
  // and fails.
  if (g_writeCalls++ > 0) return -1;
  // Goes to the default table, since the live entry is this very function and would call itself
  // without end.
  return plat::DefaultSys().write(h, buf, size < 3 ? size : 3);
}

TEST_F(Faults, AFailingWriteIsSeenAsAShortWrite) {
  plat::FileHandle h = plat::CreateAlways(Path("out").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  g_writeCalls = 0;
  plat::Sys().write = WriteThreeThenFail;
  uint32_t put = 99;
  // Three of the six bytes get through before the failure. The count has to say 3, so that the
  // caller knows how much reached the file.
  EXPECT_FALSE(plat::WriteBytes(h, "abcdef", 6, &put));
  EXPECT_EQ(put, 3u);
  plat::Sys() = plat::DefaultSys();
  plat::CloseFile(h);
  EXPECT_EQ(ReadFile(Path("out")), "abc");
}

int g_failCode = 0;

int64_t FailWrite(plat::FileHandle, const void*, uint32_t) {
  plat::SetLastError(g_failCode);
  return -1;
}

TEST_F(Faults, ABufferedWriteThatCannotBeSentFailsWithItsReason) {
  // Any code the platform keeps will do: take the one a missing file gives.
  plat::OpenRead(Path("absent").c_str());
  g_failCode = plat::LastError();
  ASSERT_NE(g_failCode, 0);
  for (bool sendByClose : {true, false}) {
    SCOPED_TRACE(sendByClose ? "sent by the close" : "sent by a large write");
    plat::FileHandle h = plat::CreateAlways(Path("out").c_str());
    ASSERT_NE(h, plat::kInvalidFile);
    ASSERT_TRUE(plat::BufferWrites(h));
    // Put in only after the file is open and buffered, so the fault can touch nothing but the
    // writes that follow.
    plat::Sys().write = FailWrite;
    EXPECT_TRUE(WriteText(h, "gathered"));  // nothing is sent yet
    plat::SetLastError(0);
    if (!sendByClose) {
      // This is too much to gather, so the write has to send, and the fault shows here instead of
      // at the close.
      EXPECT_FALSE(WriteText(h, std::string(300000, 'x')));
      EXPECT_EQ(plat::LastError(), g_failCode);
      // Cleared again, so the close below has to report the reason anew rather than find it left
      // over from the large write.
      plat::SetLastError(0);
      EXPECT_FALSE(WriteText(h, "more"));  // a failed buffer stays failed
      uint64_t pos = 0;
      EXPECT_FALSE(plat::Seek(h, 0, plat::kSeekCurrent, &pos));
    }
    EXPECT_FALSE(plat::CloseFile(h));
    EXPECT_EQ(plat::LastError(), g_failCode);
    plat::Sys() = plat::DefaultSys();
    // Not even the text whose write reported success is in the file: with a buffer, only a
    // successful close tells that everything arrived.
    EXPECT_EQ(ReadFile(Path("out")), "");
  }
}

TEST_F(Faults, ACopyIntoABufferThatCannotReadLeavesNothingOfIt) {
  WriteFile(Path("src"), "source bytes");
  plat::FileHandle h = plat::CreateAlways(Path("out").c_str());
  plat::FileHandle in = plat::OpenRead(Path("src").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  ASSERT_NE(in, plat::kInvalidFile);
  ASSERT_TRUE(plat::BufferWrites(h));
  EXPECT_TRUE(WriteText(h, "kept"));
  // The read fails without touching the source, so its position stays at 0 and the later copy
  // still gets all 12 bytes.
  plat::Sys().read = [](plat::FileHandle, void*, uint32_t) -> int64_t { return -1; };
  char buf[64];
  uint32_t copied = 99;
  EXPECT_FALSE(plat::CopyBytes(in, h, buf, 12, &copied));
  EXPECT_EQ(copied, 0u);
  plat::Sys() = plat::DefaultSys();
  uint32_t got = 0;
  EXPECT_TRUE(plat::CopyBytes(in, h, buf, 100, &got));  // the end of the source comes early
  EXPECT_EQ(got, 12u);
  plat::CloseFile(in);
  EXPECT_TRUE(plat::CloseFile(h));
  // "kept" is followed directly by the source, so the failed copy neither left a gap nor cost the
  // bytes gathered before it.
  EXPECT_EQ(ReadFile(Path("out")), "keptsource bytes");
}

// The profile reader's own faults are tested with the POSIX body, whose
// reader goes through the table (the Win32 one is the platform's).
TEST_F(Faults, FailingCallsReachTheirCallers) {
  WriteFile(Path("a.ini"), "[S]\nk=v\n");
  plat::Sys().open = [](const char*, int) { return plat::kInvalidFile; };
  EXPECT_EQ(plat::OpenRead(Path("a.ini").c_str()), plat::kInvalidFile);

  // The table is reset between the parts, so each one runs with a single fault.
  plat::Sys() = plat::DefaultSys();
  plat::Sys().alloc = [](size_t) -> void* { return nullptr; };
  EXPECT_EQ(plat::Alloc(16), nullptr);

  plat::Sys() = plat::DefaultSys();
  void* block = plat::Alloc(16);
  ASSERT_NE(block, nullptr);
  // Index 15 is the last of the 16 bytes: a block has to come zeroed to its end.
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0);
  plat::Free(block);
  plat::Free(nullptr);
}

// The size taken at open is FileSize's, with the layer's own open and with a
// table whose open tells no status.
TEST_F(Faults, ASizedOpenGivesTheFileSize) {
  WriteFile(Path("ten"), "0123456789");
  WriteFile(Path("empty"), "");
  for (bool ownOpen : {true, false}) {
    SCOPED_TRACE(ownOpen ? "the layer's open" : "a table's open");
    // The lambda only forwards, so files open as before, but the entry is no longer the layer's
    // own function and the size has to be found another way.
    if (!ownOpen)
      plat::Sys().open = [](const char* path, int kind) { return plat::DefaultSys().open(path, kind); };
    for (const char* name : {"ten", "empty"}) {
      // Two different starting values, so the comparison cannot succeed with both left untouched.
      uint64_t size = 99, measured = 98;
      plat::FileHandle h = plat::OpenReadSized(Path(name).c_str(), &size);
      ASSERT_NE(h, plat::kInvalidFile);
      EXPECT_TRUE(plat::FileSize(h, &measured));
      EXPECT_EQ(size, measured);
      char c;
      uint32_t got = 0;
      EXPECT_TRUE(plat::ReadBytes(h, &c, 1, &got));
      // Finding the size must not use up the content: one byte can still be read from "ten", and
      // none from "empty".
      EXPECT_EQ(got, measured ? 1u : 0u);
      plat::CloseFile(h);
    }
  }
}

}  // namespace
