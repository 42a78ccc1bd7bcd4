// The compression unit: the histogram's verdict, stored blocks, whole
// entries and pieces that join into one deflate stream with their CRCs.
#include "compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(gen() & 0xFF);
  return b;
}

Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"piece", "window", "stream", "the", "of", "letter", "photo"};
  std::mt19937 gen(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[gen() % 7];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    b.push_back(gen() % 7 == 0 ? '\n' : ' ');
  }
  b.resize(n);
  return b;
}

// Inflates a raw deflate stream; empty with ok false when it is not one.
Bytes Inflate(const Bytes& in, size_t expect, bool* ok) {
  z_stream zs{};
  Bytes out(expect + 1);
  *ok = inflateInit2(&zs, -MAX_WBITS) == Z_OK;
  if (!*ok) return {};
  zs.next_in = const_cast<unsigned char*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  *ok = rc == Z_STREAM_END && zs.avail_in == 0;
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

TEST(Compress, HistogramTellsRandomFromText) {
  const struct {
    const char* what;
    Bytes data;
    bool random;
  } cases[] = {
      {"random 64 KiB", Random(64 * 1024, 1), true},
      {"random 4 KiB", Random(4096, 2), true},
      {"random but under 1 KiB", Random(1000, 3), false},
      {"text", Text(64 * 1024, 4), false},
      {"zeros", Bytes(64 * 1024, 0), false},
      {"empty", Bytes(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pack::LooksRandom(c.data.data(), c.data.size()), c.random);
  }
  Bytes zeros(1000, 0), two(1000);
  for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<unsigned char>(i & 1);
  EXPECT_DOUBLE_EQ(pack::HistogramBits(zeros.data(), zeros.size()), 0.0);
  EXPECT_DOUBLE_EQ(pack::HistogramBits(two.data(), two.size()), 1.0);
}

TEST(Compress, CrcOfPiecesCombinesToTheCrcOfTheWhole) {
  Bytes a = Text(100000, 5), b = Random(70000, 6), all = a;
  all.insert(all.end(), b.begin(), b.end());
  uint32_t whole = static_cast<uint32_t>(crc32(0, all.data(), static_cast<uInt>(all.size())));
  EXPECT_EQ(pack::Crc32(0, all.data(), all.size()), whole);
  EXPECT_EQ(pack::Crc32Combine(pack::Crc32(0, a.data(), a.size()), pack::Crc32(0, b.data(), b.size()),
                               b.size()),
            whole);
}

TEST(Compress, StoredBlocksSizeCountsFiveBytesABlock) {
  EXPECT_EQ(pack::StoredBlocksSize(0), 5u);
  EXPECT_EQ(pack::StoredBlocksSize(1), 6u);
  EXPECT_EQ(pack::StoredBlocksSize(65535), 65540u);
  EXPECT_EQ(pack::StoredBlocksSize(65536), 65546u);
  EXPECT_EQ(pack::StoredBlocksSize(1024 * 1024), 1024u * 1024 + 5 * 17);
}

TEST(Compress, WholeEntriesShrinkOrAreRefused) {
  for (int level : {1, 5, 9}) {
    SCOPED_TRACE(level);
    pack::Deflater d;
    ASSERT_TRUE(d.Init(level));
    const struct {
      const char* what;
      Bytes data;
      bool shrinks;
    } cases[] = {
        {"text", Text(300000, 7), true},
        {"random", Random(300000, 8), false},
        {"one byte", Bytes(1, 'a'), false},
        {"zeros", Bytes(1024 * 1024, 0), true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Bytes out(c.data.size());
      size_t made = 0;
      bool ok = d.Whole(c.data.data(), c.data.size(), out.data(), &made);
      ASSERT_EQ(ok, c.shrinks);
      if (!ok) continue;
      EXPECT_LT(made, c.data.size());
      out.resize(made);
      bool inflated = false;
      EXPECT_EQ(Inflate(out, c.data.size(), &inflated), c.data);
      EXPECT_TRUE(inflated);
    }
  }
}

// Pieces of 256 KiB, each primed with the 32 KiB before it, joined: one
// stream that inflates to the input, never longer than its stored blocks.
TEST(Compress, PiecesJoinIntoOneStream) {
  Bytes mixed = Text(300000, 9);
  Bytes noise = Random(400000, 10);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  Bytes tail = Text(333333, 11);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"text", Text(1000000, 12)},
      {"random", Random(600000, 13)},
      {"text, random, text", mixed},
      {"one short piece", Text(1000, 14)},
  };
  const size_t kPiece = 256 * 1024;
  for (int level : {1, 5, 9}) {
    pack::Deflater d;
    ASSERT_TRUE(d.Init(level));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      Bytes stream;
      size_t stored = 0;
      for (size_t at = 0; at < c.data.size(); at += kPiece) {
        size_t n = std::min(kPiece, c.data.size() - at);
        size_t dict = std::min(at, pack::kWindow);
        Bytes out(pack::StoredBlocksSize(n));
        size_t made = 0;
        ASSERT_TRUE(d.Piece(c.data.data() + at - dict, dict, c.data.data() + at, n,
                            at + n == c.data.size(), out.data(), &made));
        EXPECT_LE(made, pack::StoredBlocksSize(n));
        stream.insert(stream.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made));
        stored += pack::StoredBlocksSize(n);
      }
      bool ok = false;
      EXPECT_EQ(Inflate(stream, c.data.size(), &ok), c.data);
      EXPECT_TRUE(ok);
      EXPECT_LE(stream.size(), stored);
    }
  }
}

}  // namespace
