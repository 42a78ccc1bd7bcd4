// The build tool that cuts a companion's section table: what it keeps, and
// that a file it refuses is left as it was.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the low byte first, so 300 in two bytes becomes 2C 01. The vector isn't grown: at + width
// must lie within it.
void Put(Bytes* d, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) (*d)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Goes from the highest byte down, the reverse of Put. The test i-- > 0 compares before it
// decrements, which ends the loop properly although size_t can't go below zero.
uint64_t Get(const Bytes& d, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | d[at + i];
  return v;
}

// An ELF file of one class: its header, one program header naming
// [0, segmentEnd), and a pretend section table after it up to fileSize.
Bytes Elf(bool wide, uint64_t segmentEnd, size_t fileSize) {
  // The filler gives the bytes after the headers a known non-zero value, so a tool that cleared or
  // moved them would be noticed. Only the ELF header is zeroed; fileSize must leave room for it
  // and one program header.
  Bytes d(fileSize, 0xAB);
  const size_t eh = wide ? 64 : 52;
  std::fill(d.begin(), d.begin() + static_cast<long>(eh), 0);
  d[0] = 0x7f, d[1] = 'E', d[2] = 'L', d[3] = 'F', d[4] = wide ? 2 : 1, d[5] = 1, d[6] = 1;
  Put(&d, wide ? 32 : 28, eh, wide ? 8 : 4);                // e_phoff
  Put(&d, wide ? 40 : 32, segmentEnd, wide ? 8 : 4);        // e_shoff
  Put(&d, wide ? 54 : 42, wide ? 56 : 32, 2);               // e_phentsize
  Put(&d, wide ? 56 : 44, 1, 2);                            // e_phnum
  Put(&d, wide ? 60 : 48, 3, 2);                            // e_shnum
  Put(&d, wide ? 62 : 50, 2, 2);                            // e_shstrndx
  const size_t ph = eh;
  Put(&d, ph, 1, 4);                                        // PT_LOAD
  Put(&d, ph + (wide ? 8 : 4), 0, wide ? 8 : 4);            // p_offset
  // The segment starts at offset 0, so its size is also its end: segmentEnd is where the tool is
  // expected to cut.
  Put(&d, ph + (wide ? 32 : 16), segmentEnd, wide ? 8 : 4); // p_filesz
  return d;
}

std::string Scratch(const char* name) {
  return ::testing::TempDir() + "trim_elf_" + name;
}

void Write(const std::string& path, const Bytes& d) {
  // The stream is a temporary that closes at the end of this statement, so the bytes have reached
  // the file before the tool is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()),
                                              static_cast<std::streamsize>(d.size()));
}

Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Trim(const std::string& path) {
  // The single quotes keep a path with spaces in one piece, so the path must not contain a single
  // quote itself. The result is the status from system, 0 only when the tool ran and exited with
  // 0.
  return std::system(("'" TRALVO_TRIM_ELF_PATH "' '" + path + "' 2>/dev/null").c_str());
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(TrimElf, CutsAfterTheLastSegmentAndClearsTheSectionTable) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "ELF64" : "ELF32");
    const std::string path = Scratch("whole");
    // The segment ends at 300 of 900 bytes, so the last 600, the pretend section table, should go.
    const Bytes before = Elf(wide, 300, 900);
    Write(path, before);
    // An uncommon mode, so that a result file made with default permissions would be told from one
    // that kept them.
    ASSERT_EQ(chmod(path.c_str(), 0751), 0);
    ASSERT_EQ(Trim(path), 0);
    const Bytes after = Read(path);
    ASSERT_EQ(after.size(), 300u);
    EXPECT_EQ(Get(after, wide ? 40 : 32, wide ? 8 : 4), 0u);  // no section table
    EXPECT_EQ(Get(after, wide ? 60 : 48, 2), 0u);
    EXPECT_EQ(Get(after, wide ? 62 : 50, 2), 0u);
    // The expected file is the first 300 bytes with just the three section fields cleared.
    // Comparing whole files means that a change to another byte fails as well.
    Bytes expected(before.begin(), before.begin() + 300);
    Put(&expected, wide ? 40 : 32, 0, wide ? 8 : 4);
    Put(&expected, wide ? 60 : 48, 0, 2);
    Put(&expected, wide ? 62 : 50, 0, 2);
    EXPECT_EQ(after, expected);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);  // still runs as it did
    EXPECT_FALSE(Exists(path + ".trim"));
    // A second run finds nothing to cut.
    ASSERT_EQ(Trim(path), 0);
    EXPECT_EQ(Read(path), after);
    std::remove(path.c_str());
  }
}

TEST(TrimElf, RefusesWhatItCannotReadAndLeavesItAsItWas) {
  Bytes notElf(400, 'x');
  Bytes bigEndian = Elf(true, 200, 400);
  // Byte 5 of the header holds the byte order: 1 is little-endian, as Elf writes it, and 2
  // big-endian.
  bigEndian[5] = 2;
  // One byte too far is enough: a segment of 401 bytes in a file of 400.
  Bytes segmentPastEnd = Elf(true, 401, 400);
  Bytes headersPastEnd = Elf(false, 200, 400);
  Put(&headersPastEnd, 44, 20, 2);  // 20 program headers of 32 bytes from 52: past 400
  Bytes cut = Elf(true, 200, 400);
  // 40 bytes keep the ELF signature but not the whole 64-byte header, so the fields behind them
  // can't be read.
  cut.resize(40);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"not ELF", notElf},
               {"big-endian", bigEndian},
               {"segment past the end", segmentPastEnd},
               {"program headers past the end", headersPastEnd},
               {"header cut short", cut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch("refused");
    Write(path, c.bytes);
    EXPECT_NE(Trim(path), 0);
    // The file must be the same byte for byte, so a refusal has to come before the tool changes
    // anything in place.
    EXPECT_EQ(Read(path), c.bytes);
    EXPECT_FALSE(Exists(path + ".trim"));
    std::remove(path.c_str());
  }
}

}  // namespace
