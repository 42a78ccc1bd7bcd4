// The ZIP reader: archives Info-ZIP's zip makes, an archive inside a bigger
// file, damaged and hostile archives, and the name check.
#include <gtest/gtest.h>
#include <zlib.h>

#include "pack/pack_test_util.h"
#include "zipformat.h"

namespace {

using namespace pack_test;
using namespace pack::zipfmt;
using testing_support::Scratch;

// Reads an archive through one ZipReader in two passes, TestAll first and then Extract for each
// entry, so an extraction has to work on a reader that has already tested everything. The tests
// below use dir_ and Path() for the same folder, the first to build files, the second to get names
// to pass on.
class ZipRead : public Scratch {
 protected:
  // name -> bytes of every entry of [offset, offset + length) of path, via pack's reader.
  std::map<std::string, std::string> Read(const std::string& path, uint64_t offset = 0,
                                          uint64_t length = pack::kToEnd) {
    std::map<std::string, std::string> out;
    pack::ZipReader r;
    std::string why;
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value and so do not
    // compile in a function that returns a map.
    EXPECT_TRUE(r.Open(path.c_str(), offset, length, &why)) << why;
    EXPECT_TRUE(r.TestAll(&why)) << why;
    for (size_t i = 0; i < r.Entries().size(); ++i) {
      // Declared inside the loop so that each entry starts with an empty string; AppendBytes adds
      // to what is there.
      std::string bytes;
      EXPECT_TRUE(r.Extract(i, AppendBytes, &bytes, &why)) << why;
      // Two entries of the same name would leave one element here, the later one's bytes.
      out[r.Entries()[i].name] = bytes;
    }
    return out;
  }
};

TEST_F(ZipRead, ReadsWhatInfoZipMakes) {
  if (!HostToolsRun()) GTEST_SKIP() << "Info-ZIP's zip cannot be started under the emulator";
  WriteFile(dir_ / "tree" / "a.txt", TextBytes(100000, 1));
  WriteFile(dir_ / "tree" / "d" / "b.bin", RandomBytes(5000, 2));
  WriteFile(dir_ / "tree" / "zero", "");
  // An empty folder has no file that would imply it, so it shows up in the result only if its own
  // entry is read.
  fs::create_directories(dir_ / "tree" / "empty");
  // zip is given relative names, and those become the entry names: "tree/a.txt" and not a full
  // path. The change of folder applies to the whole process.
  fs::current_path(dir_);
  // The && makes the status nonzero when either run fails. -0 stores without compressing, which
  // the method check below relies on, and without -r the second archive holds just the one file.
  ASSERT_EQ(std::system("zip -r -q tree.zip tree && zip -0 -q stored.zip tree/a.txt"), 0);

  std::map<std::string, std::string> want = {{"tree/", ""},
                                             {"tree/a.txt", ReadFile(dir_ / "tree" / "a.txt")},
                                             {"tree/d/", ""},
                                             {"tree/d/b.bin", ReadFile(dir_ / "tree" / "d" / "b.bin")},
                                             {"tree/zero", ""},
                                             {"tree/empty/", ""}};
  // Both sides are sorted maps, so the order of entries in the archive does not matter, but a
  // missing or an extra one fails.
  EXPECT_EQ(Read(Path("tree.zip")), want);

  pack::ZipReader r;
  std::string why;
  ASSERT_TRUE(r.Open(Path("stored.zip").c_str(), 0, pack::kToEnd, &why)) << why;
  // Fatal, because Entries()[0] is read next.
  ASSERT_EQ(r.Entries().size(), 1u);
  EXPECT_EQ(r.Entries()[0].method, kMethodStore);
  plat::FileHandle out = plat::CreateAlways(Path("x.txt").c_str());
  ASSERT_NE(out, plat::kInvalidFile);
  EXPECT_TRUE(r.ExtractToFile(0, out, &why)) << why;
  // ExtractToFile writes to a handle the test opened, so the test closes it, and does so before
  // reading the file back by name.
  plat::CloseFile(out);
  EXPECT_EQ(ReadFile(dir_ / "x.txt"), want["tree/a.txt"]);
}

// The archive lies between 1000 bytes of 'S' and 300 of 'T'. Its own offsets count from its first
// byte, so the reader has to add 1000 to each, and has to look for the end record inside the given
// range, not at the end of the file.
TEST_F(ZipRead, ReadsAnArchiveInsideABiggerFile) {
  WriteFile(dir_ / "in" / "a.txt", "alpha");
  ASSERT_EQ(Request(Path("a.zip"), {Path("in/a.txt")}).Run(), pack::kOk);
  const std::string zip = ReadFile(dir_ / "a.zip");
  WriteFile(dir_ / "package.bin", std::string(1000, 'S') + zip + std::string(300, 'T'));
  EXPECT_EQ(Read(Path("package.bin"), 1000, zip.size()),
            (std::map<std::string, std::string>{{"a.txt", "alpha"}}));

  pack::ZipReader r;
  std::string why;
  // The range ends at 1000 + zip.size() + 400, which is 100 bytes more than the file has.
  EXPECT_FALSE(r.Open(Path("package.bin").c_str(), 1000, zip.size() + 400, &why));
  EXPECT_NE(why.find("past the end"), std::string::npos) << why;
}

// Offsets of the records of a small archive of our own.
struct Layout {
  std::string bytes;
  size_t end = 0;      // end record
  size_t central = 0;  // first central record
  size_t local = 0;    // first local header
};

// Follows the records backwards: the last end record signature, the directory offset stored 16
// bytes into that record, then the local header offset 42 bytes into the first central record.
// Works only for bytes that hold an end record, start with the archive itself and need no Zip64
// values.
Layout Parse(const std::string& bytes) {
  Layout l;
  l.bytes = bytes;
  l.end = bytes.rfind(std::string("PK\5\6", 4));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  l.central = Get32(p + l.end + 16);
  l.local = Get32(p + l.central + 42);
  return l;
}

// Overwrites in place and never lengthens the string, so the whole field must lie inside it.
void Set16(std::string* s, size_t at, uint16_t v) { Put16(reinterpret_cast<unsigned char*>(&(*s)[at]), v); }
void Set32(std::string* s, size_t at, uint32_t v) { Put32(reinterpret_cast<unsigned char*>(&(*s)[at]), v); }

TEST_F(ZipRead, RefusesDamagedAndHostileArchives) {
  WriteFile(dir_ / "in" / "a.txt", TextBytes(20000, 3));
  ASSERT_EQ(Request(Path("good.zip"), {Path("in/a.txt")}).Run(), pack::kOk);
  const Layout good = Parse(ReadFile(dir_ / "good.zip"));
  // Many cases below write at fixed positions such as 22 or 28, which are fields of the local
  // header only if it starts the file.
  ASSERT_EQ(good.local, 0u);
  // The data follows the fixed header, the 5 characters of "a.txt" and the extra field, whose
  // length is at offset 28. Without an extra field that is 30 + 5 = 35.
  const size_t dataStart = kLocalSize + 5 + Get16(reinterpret_cast<const unsigned char*>(good.bytes.data()) + 28);

  const struct {
    const char* what;
    const char* reason;
    // A plain function pointer: the lambdas capture nothing, so a case gets all it needs through
    // these parameters.
    void (*change)(std::string* s, const Layout& l, size_t data);
  } cases[] = {
      {"empty", "not a ZIP archive: too short", [](std::string* s, const Layout&, size_t) { s->clear(); }},
      {"cut in half", "not a ZIP archive: no end of central directory", [](std::string* s, const Layout&, size_t) { s->resize(s->size() / 2); }},
      {"cut before the end record's tail", "not a ZIP archive: no end of central directory", [](std::string* s, const Layout&, size_t) { s->resize(s->size() - 5); }},
      {"directory offset out of range", "damaged archive: central directory out of range",
       [](std::string* s, const Layout& l, size_t) { Set32(s, l.end + 16, 0x7FFFFFF0); }},
      {"directory size out of range", "damaged archive: central directory out of range",
       [](std::string* s, const Layout& l, size_t) { Set32(s, l.end + 12, 0x10000); }},
      {"more entries than the directory holds", "damaged archive: more entries declared than the directory holds",
       [](std::string* s, const Layout& l, size_t) { Set16(s, l.end + 8, 5000); Set16(s, l.end + 10, 5000); }},
      {"Zip64 promised, no locator", "damaged archive: Zip64 locator missing",
       [](std::string* s, const Layout& l, size_t) { Set16(s, l.end + 8, 0xFFFF); Set16(s, l.end + 10, 0xFFFF); }},
      {"huge compressed size", "entry 'a.txt': data out of range",
       [](std::string* s, const Layout& l, size_t) { Set32(s, l.central + 20, 0xFFFFFFF0); }},
      {"Zip64 size without its field", "entry 'a.txt': Zip64 field missing or short",
       [](std::string* s, const Layout& l, size_t) { Set32(s, l.central + 24, 0xFFFFFFFF); }},
      {"huge declared size", "entry 'a.txt': data shorter than its declared size",
       [](std::string* s, const Layout& l, size_t) { Set32(s, l.central + 24, 0x7FFFFFFF); Set32(s, 22, 0x7FFFFFFF); }},
      {"name runs past the directory", "damaged archive: central record 0 runs past the directory",
       [](std::string* s, const Layout& l, size_t) { Set16(s, l.central + 28, 0xFFFF); }},
      {"local header past its data", "entry 'a.txt': data out of range",
       [](std::string* s, const Layout& l, size_t) { Set32(s, l.central + 42, 40); }},
      {"local header missing", "entry 'a.txt': local header missing", [](std::string* s, const Layout&, size_t) { (*s)[0] = 'X'; }},
      {"local sizes differ", "entry 'a.txt': local header differs from the directory", [](std::string* s, const Layout&, size_t) { Set32(s, 22, 1); }},
      {"local extra runs into the directory", "entry 'a.txt': data runs into the central directory", [](std::string* s, const Layout&, size_t) { Set16(s, 28, 0x4000); }},
      {"local name differs", "entry 'a.txt': local name differs from the directory", [](std::string* s, const Layout&, size_t) { (*s)[30] = 'b'; }},
      {"bad CRC", "entry 'a.txt': CRC mismatch", [](std::string* s, const Layout& l, size_t) {
         // Changed in both records alike, so that they still agree and only the data contradicts
         // them.
         Set32(s, l.central + 16, 0x12345678);
         Set32(s, 14, 0x12345678);
       }},
      {"bad method", "entry 'a.txt': unsupported method 99", [](std::string* s, const Layout& l, size_t) {
         Set16(s, l.central + 10, 99);
         Set16(s, 8, 99);
       }},
      {"corrupt deflate data", "entry 'a.txt': corrupt deflate data", [](std::string* s, const Layout&, size_t data) {
         // In a first byte of 0xFF the low three bits are 1 and 11: last block, block type 3,
         // which deflate reserves, so decoding cannot get past it.
         for (size_t i = data; i < data + 40; ++i) (*s)[i] = static_cast<char>(0xFF);
       }},
      {"deflate data cut short", "entry 'a.txt': deflate data truncated", [](std::string* s, const Layout& l, size_t data) {
         // The bytes stay in the file; only the length in both records is halved, so the decoder
         // runs out of input before the stream ends.
         uint32_t csize = Get32(reinterpret_cast<const unsigned char*>(s->data()) + l.central + 20);
         Set32(s, l.central + 20, csize / 2);
         Set32(s, 18, csize / 2);
         (void)data;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so changes do not add up and the offsets in good stay right.
    std::string bad = good.bytes;
    c.change(&bad, good, dataStart);
    WriteFile(dir_ / "bad.zip", bad);
    pack::ZipReader r;
    std::string why;
    // Some damage shows in Open, some only in TestAll. The && keeps why from the first step that
    // fails.
    bool ok = r.Open(Path("bad.zip").c_str(), 0, pack::kToEnd, &why) && r.TestAll(&why);
    EXPECT_FALSE(ok);
    // The whole text is compared: an archive refused for another reason than the intended one
    // fails the test.
    EXPECT_EQ(why, c.reason);
  }
}

// A stored entry of 4 GiB and more, written by hand into a sparse file: the
// Zip64 fields of the local header, the central record and the end records.
TEST_F(ZipRead, ReadsAStoredZip64EntryOfMoreThan4GiB) {
  if (HostToolsRun() == false) GTEST_SKIP() << "a 4 GiB sparse file under the emulator is not sparse";
  // 4294967299, chosen past 32 bits: a reader that kept only the low half would see 3.
  const uint64_t size = (4ull << 30) + 3;
  // The CRC of size zero bytes, by doubling.
  const std::string block(1 << 20, '\0');
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
  // Lengths stay at 1 GiB or less: z_off_t is 32 bits on the 32-bit build.
  const uint64_t gib = 1ull << 30;
  // crc32_combine gives the CRC of two runs joined, from their CRCs and the second one's length.
  // Both halves are the same zeros, so ten rounds go from 1 MiB to 1 GiB without reading more
  // data.
  uint64_t have = block.size();
  while (have < gib) {
    crc = crc32_combine(crc, crc, static_cast<z_off_t>(have));
    have *= 2;
  }
  const uLong crcGib = crc;
  // Runs three times, from 1 to 4 GiB; the loop after it adds the last 3 bytes one at a time.
  for (; have + gib <= size; have += gib) crc = crc32_combine(crc, crcGib, static_cast<z_off_t>(gib));
  for (; have < size; ++have) crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), 1);
  const std::string name = "big.bin";
  std::string local;
  Append32(&local, 0x04034b50);
  Append16(&local, 45);
  Append16(&local, 0);
  Append16(&local, 0);  // stored
  Append32(&local, 0x00210000);
  Append32(&local, static_cast<uint32_t>(crc));
  // Both 32-bit sizes hold the marker that sends the reader to the Zip64 field for the real ones.
  Append32(&local, kMax32);
  Append32(&local, kMax32);
  Append16(&local, static_cast<uint16_t>(name.size()));
  // The Zip64 field's full length: 2 bytes of id, 2 of length and two 8-byte sizes. The length
  // written inside it is 16, without those first 4.
  Append16(&local, 20);
  local += name;
  Append16(&local, kExtraZip64);
  Append16(&local, 16);
  Append64(&local, size);
  Append64(&local, size);
  // The data starts right after the local header and its extra field, and the directory right
  // after the data.
  const uint64_t cdOffset = local.size() + size;
  std::string central;
  Append32(&central, 0x02014b50);
  Append16(&central, 45);
  Append16(&central, 45);
  Append16(&central, 0);
  Append16(&central, 0);
  Append32(&central, 0x00210000);
  Append32(&central, static_cast<uint32_t>(crc));
  Append32(&central, kMax32);
  Append32(&central, kMax32);
  Append16(&central, static_cast<uint16_t>(name.size()));
  Append16(&central, 20);
  for (int i = 0; i < 3; ++i) Append16(&central, 0);  // comment, disk, internal attributes
  Append32(&central, 0);                               // external attributes
  // This offset fits and carries no marker, so the Zip64 field below holds the two sizes and no
  // offset.
  Append32(&central, 0);                               // local header at 0
  central += name;
  Append16(&central, kExtraZip64);
  Append16(&central, 16);
  Append64(&central, size);
  Append64(&central, size);
  std::string tail = central;
  const uint64_t end64 = cdOffset + central.size();
  Append32(&tail, 0x06064b50);
  // The record's length without its signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
  Append64(&tail, 44);
  Append16(&tail, 45);
  Append16(&tail, 45);
  Append32(&tail, 0);
  Append32(&tail, 0);
  Append64(&tail, 1);
  Append64(&tail, 1);
  Append64(&tail, central.size());
  Append64(&tail, cdOffset);
  Append32(&tail, 0x07064b50);
  Append32(&tail, 0);
  // The locator points at the Zip64 end record, which starts where the directory ends.
  Append64(&tail, end64);
  Append32(&tail, 1);
  Append32(&tail, 0x06054b50);
  Append16(&tail, 0);
  Append16(&tail, 0);
  Append16(&tail, 1);
  Append16(&tail, 1);
  Append32(&tail, static_cast<uint32_t>(central.size()));
  // The only marker in this record: counts and directory size are real, the offset beyond 4 GiB
  // has to come from the Zip64 end record.
  Append32(&tail, kMax32);
  Append16(&tail, 0);
  // The data between is a hole: zeros that take no room.
  plat::FileHandle h = plat::CreateAlways(Path("big.zip").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  uint32_t put = 0;
  EXPECT_TRUE(plat::WriteBytes(h, local.data(), static_cast<uint32_t>(local.size()), &put));
  // Leaves a gap of exactly size bytes between the local header and the directory, which reads
  // back as the zeros the CRC was computed for.
  EXPECT_TRUE(plat::Seek(h, static_cast<int64_t>(cdOffset), plat::kSeekBegin, nullptr));
  EXPECT_TRUE(plat::WriteBytes(h, tail.data(), static_cast<uint32_t>(tail.size()), &put));
  ASSERT_TRUE(plat::CloseFile(h));
  pack::ZipReader r;
  std::string why;
  ASSERT_TRUE(r.Open(Path("big.zip").c_str(), 0, pack::kToEnd, &why)) << why;
  ASSERT_EQ(r.Entries().size(), 1u);
  EXPECT_EQ(r.Entries()[0].size, size);
  EXPECT_EQ(r.Entries()[0].compressedSize, size);
  uint64_t got = 0;
  // Adds up the lengths and drops the bytes, so the entry is never held in memory.
  auto count = [](const void*, size_t n, void* c) {
    *static_cast<uint64_t*>(c) += n;
    return true;
  };
  EXPECT_TRUE(r.Extract(0, count, &got, &why)) << why;
  EXPECT_EQ(got, size);
  // One byte flipped at the far end is found.
  h = plat::OpenReadWrite(Path("big.zip").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  // cdOffset - 1 is the entry's last byte, beyond the first 4 GiB, so a check that stopped early
  // would miss it.
  EXPECT_TRUE(plat::Seek(h, static_cast<int64_t>(cdOffset - 1), plat::kSeekBegin, nullptr));
  EXPECT_TRUE(plat::WriteBytes(h, "\1", 1, &put));
  ASSERT_TRUE(plat::CloseFile(h));
  pack::ZipReader again;
  // Still opens, since no record was touched; only reading the data can tell.
  ASSERT_TRUE(again.Open(Path("big.zip").c_str(), 0, pack::kToEnd, &why)) << why;
  EXPECT_FALSE(again.TestAll(&why));
  EXPECT_EQ(why, "entry 'big.bin': CRC mismatch");
}

// Each name under both rules: refused with its reason, or the path it is
// extracted to. "=" means the name itself.
TEST(ZipNames, EntryPathsUnderBothRules) {
  using pack::NameRules;
  const struct {
    const char* name;
    // Control characters become '_' under both rules, and backslashes count as separators under
    // both.
    const char* posix;    // the path, or "!reason"
    // One letter before a colon is refused as a drive ("a:b.txt"), while a later colon is replaced
    // ("ab:c.txt" gives "ab_c.txt"). Device names are refused with an extension or a space after
    // them too, but "COM10" and "console" pass.
    const char* windows;
  } cases[] = {
      {"a.txt", "=", "="},
      {"sub/b.txt", "=", "="},
      {"sub/", "sub", "sub"},
      {"sub\\b.txt", "sub/b.txt", "sub/b.txt"},
      {"", "!empty name", "!empty name"},
      {"/etc/passwd", "!absolute path", "!absolute path"},
      {"\\x", "!absolute path", "!absolute path"},
      {"C:x", "=", "!drive letter"},
      {"c:/x", "=", "!drive letter"},
      {"a:b.txt", "=", "!drive letter"},
      {"ab:c.txt", "=", "ab_c.txt"},
      {"../x", "!'.' or '..' component", "!'.' or '..' component"},
      {"a/../../x", "!'.' or '..' component", "!'.' or '..' component"},
      {"a\\..\\x", "!'.' or '..' component", "!'.' or '..' component"},
      {"a//b", "!empty path component", "!empty path component"},
      {"./a", "!'.' or '..' component", "!'.' or '..' component"},
      {"a/. ./b", "!'.' or '..' component", "!'.' or '..' component"},
      {"...", "!'.' or '..' component", "!'.' or '..' component"},
      {". .", "!'.' or '..' component", "!'.' or '..' component"},
      {"a/./b", "!'.' or '..' component", "!'.' or '..' component"},
      {"a/b/", "a/b", "a/b"},
      {"..a/b..", "=", "="},
      {"a\x01", "a_", "a_"},
      {"line\nbreak.txt", "line_break.txt", "line_break.txt"},
      {"Shot 12:30:00.png", "=", "Shot 12_30_00.png"},
      {"what?.txt", "=", "what_.txt"},
      {"a<b>|\"*", "=", "a_b____"},
      {"con", "=", "!device name"},
      {"dir/NUL.txt", "=", "!device name"},
      {"lpt1 .log", "=", "!device name"},
      {"COM10", "=", "="},
      {"console", "=", "="},
  };
  for (const auto& c : cases) {
    for (NameRules rules : {NameRules::kPosix, NameRules::kWindows}) {
      const std::string want = rules == NameRules::kPosix ? c.posix : c.windows;
      SCOPED_TRACE(std::string(c.name) + (rules == NameRules::kPosix ? " (POSIX)" : " (Windows)"));
      std::string path, why;
      // Starts as true so that a call that leaves it unset fails for every accepted name that
      // needs no replacement.
      bool renamed = true;
      bool ok = pack::EntryPath(c.name, rules, &path, &renamed, &why);
      if (want[0] == '!') {
        EXPECT_FALSE(ok) << path;
        EXPECT_EQ(why, want.substr(1));
        // A refused name comes back from HoldableName unchanged.
        EXPECT_EQ(pack::HoldableName(c.name, rules), c.name);
        continue;
      }
      ASSERT_TRUE(ok) << why;
      EXPECT_EQ(path, want == "=" ? std::string(c.name) : want);
      // Renamed exactly when a character was replaced, and HoldableName agrees.
      const std::string held = pack::HoldableName(c.name, rules);
      // Turning separators or dropping a final slash is no renaming: "sub\\b.txt" gives the path
      // "sub/b.txt", yet renamed is false and HoldableName keeps the backslash.
      EXPECT_EQ(renamed, held != c.name);
      // Holds because the replacement is '_' and no name in the table has one; a new row with an
      // underscore of its own would break this check if it also had a character replaced.
      EXPECT_EQ(renamed, path.find('_') != std::string::npos && std::string(c.name).find('_') == std::string::npos);
    }
  }
  // The live check follows the host's rules.
  EXPECT_TRUE(pack::IsSafeEntryName("a.txt"));
  EXPECT_FALSE(pack::IsSafeEntryName("a/../../x"));
  // Accepted on a POSIX host and refused on a Windows one, so the expected value follows
  // HostNameRules.
  EXPECT_EQ(pack::IsSafeEntryName("con"), pack::HostNameRules() == NameRules::kPosix);
}

}  // namespace
