// The compression unit: the histogram's verdict, stored blocks, whole
// entries and pieces that join into one deflate stream with their CRCs.
#include "compress.h"

#include "blocks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The standard fixes what mt19937 yields for a seed, so the same n and seed give the same bytes on
// every platform and a failing case can be repeated.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(gen() & 0xFF);
  return b;
}

// Compressible input: words from a list of seven, each followed by a space or newline. The loop
// overshoots n and the resize cuts back, so the last word may be partial and the length is exactly
// n.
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
  // Zeroed because inflateInit2 reads the allocator fields and next_in; null allocators select
  // zlib's own.
  z_stream zs{};
  // One byte more than expected, so a stream that holds too much shows: one extra byte makes the
  // result differ from the input, and more than that keeps inflate from reaching Z_STREAM_END.
  Bytes out(expect + 1);
  *ok = inflateInit2(&zs, -MAX_WBITS) == Z_OK;
  if (!*ok) return {};
  zs.next_in = const_cast<unsigned char*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // One call is enough, as all the input and all the room are given at once. Z_STREAM_END comes
  // only after a block marked final, so pieces joined without one fail here.
  int rc = inflate(&zs, Z_FINISH);
  *ok = rc == Z_STREAM_END && zs.avail_in == 0;
  // Cut to what inflate wrote. A bad stream can leave the part decoded before the error, so
  // callers check ok as well as the bytes.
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
  // HistogramBits is checked as entropy in bits per byte. One value alone gives 0. In two, the
  // values 0 and 1 come 500 times each, so each has probability 1/2 and the sum is 2 * (1/2 * 1) =
  // 1.
  Bytes zeros(1000, 0), two(1000);
  for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<unsigned char>(i & 1);
  EXPECT_DOUBLE_EQ(pack::HistogramBits(zeros.data(), zeros.size()), 0.0);
  EXPECT_DOUBLE_EQ(pack::HistogramBits(two.data(), two.size()), 1.0);
}

TEST(Compress, CrcOfPiecesCombinesToTheCrcOfTheWhole) {
  // The pieces differ in length (100000 and 70000), so a combine that was given or used the wrong
  // length would not match. The length it needs is the second piece's, since that is how far the
  // first CRC has to be carried on.
  Bytes a = Text(100000, 5), b = Random(70000, 6), all = a;
  all.insert(all.end(), b.begin(), b.end());
  uint32_t whole = static_cast<uint32_t>(crc32(0, all.data(), static_cast<uInt>(all.size())));
  EXPECT_EQ(pack::Crc32(0, all.data(), all.size()), whole);
  EXPECT_EQ(pack::Crc32Combine(pack::Crc32(0, a.data(), a.size()), pack::Crc32(0, b.data(), b.size()),
                               b.size()),
            whole);
}

// A stored block's length field has 16 bits, so one block holds at most 65535 bytes, and each
// costs a header byte plus four length bytes. No data still takes one block, hence 5. 65536 bytes
// need two: 65536 + 10 = 65546. 1 MiB is 16 * 65535 + 16 bytes, so 17 blocks.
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
    // One Deflater serves all four cases, so an entry that follows a refused one also shows that
    // the refusal left no state behind.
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
      // The room is just the input's size, and Whole must return false rather than need more. One
      // byte cannot shrink: even with fixed codes it takes 3 + 8 + 7 = 18 bits, which is 3 bytes.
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

// Pieces of 256 KiB (primed with the 32 KiB before each where the level
// takes it), joined: one stream that inflates to the input, never longer
// than its stored blocks.
TEST(Compress, PiecesJoinIntoOneStream) {
  // 1033333 bytes, cut at 262144, 524288 and 786432. The changes at 300000 and 700000 fall inside
  // the second and third pieces, so a single piece has to cope with both text and noise.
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
        // The first piece has nothing before it, so its dictionary is empty; later ones get
        // kWindow bytes at most.
        size_t dict = std::min(at, pack::kWindow);
        Bytes out(pack::StoredBlocksSize(n));
        size_t made = 0;
        // The dictionary lies directly before the piece in the same buffer. The last flag is true
        // only for the piece that reaches the end: 1000000 bytes end with 213568 at 786432. A
        // final block any earlier would stop inflate with input left over.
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

// A complete raw stream of data from zlib: level 0 ends in a stored block,
// Z_FIXED in a fixed-code one, the default in a dynamic one.
Bytes CompleteStream(const Bytes& data, int level, int strategy) {
  z_stream zs{};
  // Fixed codes spend at most 9 bits on a literal byte, so an eighth more than the data covers the
  // worst case; the 64 bytes are for block headers and very short inputs.
  Bytes out(data.size() + data.size() / 8 + 64);
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) return {};
  zs.next_in = const_cast<unsigned char*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  // Empty stands for failure without ambiguity, because even the stream of no data has at least a
  // block header and an end code.
  return rc == Z_STREAM_END ? out : Bytes();
}

// Where inflate finds a complete stream's last block and its unused end
// bits; false unless it is one stream of exactly expect bytes.
bool ZlibLastBlock(const Bytes& stream, size_t expect, uint64_t* header, int* unused) {
  z_stream zs{};
  Bytes out(expect + 1);
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  *header = 0;
  *unused = -1;
  // Z_BLOCK makes inflate return at block boundaries. In data_type, 128 marks such a boundary, 64
  // the last block, and the low bits count the unused bits of the last byte taken. After a block
  // that is not last, the next header starts at bytes taken * 8 less those bits: 10 bytes with 3
  // unused give bit 77. A stream of one block keeps header 0.
  while (*unused < 0 && inflate(&zs, Z_BLOCK) == Z_OK) {
    if (!(zs.data_type & 128)) continue;
    if (zs.data_type & 64)
      *unused = zs.data_type & 7;
    else
      *header = (stream.size() - zs.avail_in) * 8 - static_cast<unsigned>(zs.data_type & 7);
  }
  const bool ok = *unused >= 0 && zs.avail_in == 0 && zs.total_out == expect;
  inflateEnd(&zs);
  return ok;
}

// A joined piece ends at any bit of its last byte and in any kind of block:
// for each, pieces joined before a last one inflate to their data in order.
TEST(Compress, JoinerEndsPiecesAtEveryBitAndBlockKind) {
  const struct {
    const char* kind;
    int level, strategy;
    bool text;
    size_t from;  // long enough for the kind of block
  } kinds[] = {
      {"dynamic codes", 6, Z_DEFAULT_STRATEGY, true, 3000},
      {"fixed codes", 6, Z_FIXED, true, 1},
      {"stored", 0, Z_DEFAULT_STRATEGY, false, 1},
  };
  const Bytes tail = Text(5000, 20);
  const Bytes tailStream = CompleteStream(tail, 6, Z_DEFAULT_STRATEGY);
  pack::Joiner joiner;
  for (const auto& k : kinds) {
    // Indexed by the unused bits of the piece's last byte. Lengths are tried until all eight
    // counts have come up; a stored block ends on a byte boundary, so that kind has only the count
    // 0 and stops after one case.
    bool seen[8] = {};
    int cases = 0;
    for (size_t n = k.from; n < k.from + 4000 && cases < (k.level ? 8 : 1); ++n) {
      const Bytes data = k.text ? Text(n, static_cast<uint32_t>(n)) : Random(n, static_cast<uint32_t>(n));
      Bytes piece = CompleteStream(data, k.level, k.strategy);
      uint64_t header = 0;
      int unused = -1;
      ASSERT_TRUE(ZlibLastBlock(piece, data.size(), &header, &unused));
      ASSERT_GE(unused, 0);
      if (seen[unused]) continue;
      seen[unused] = true;
      ++cases;
      SCOPED_TRACE(std::string(k.kind) + ", " + std::to_string(n) + " bytes, " + std::to_string(unused) +
                   " bits unused");
      const size_t before = piece.size();
      // Join works in place and may add up to five bytes, so the buffer must have that room beyond
      // the length passed in size.
      piece.resize(before + 5);
      size_t size = before;
      ASSERT_TRUE(joiner.Join(piece.data(), &size, data.data(), data.size()));
      // The piece is closed with an empty stored block: a 3-bit header, padding to a byte, then
      // four length bytes. With 3 or more bits unused the header fits in the last byte and 4 bytes
      // are added; with 2 it needs another byte, so 5.
      EXPECT_EQ(size, before + (unused < 3 ? 5u : 4u));
      piece.resize(size);
      EXPECT_EQ(Bytes(piece.end() - 4, piece.end()), (Bytes{0, 0, 0xFF, 0xFF}));
      // Twice the piece, then the last: each boundary starts on a byte.
      Bytes stream = piece, expect = data;
      // The second copy and the tail are reached only if Join cleared the final mark of the
      // piece's last block; otherwise inflate would end after the first copy.
      stream.insert(stream.end(), piece.begin(), piece.end());
      stream.insert(stream.end(), tailStream.begin(), tailStream.end());
      expect.insert(expect.end(), data.begin(), data.end());
      expect.insert(expect.end(), tail.begin(), tail.end());
      bool ok = false;
      EXPECT_EQ(Inflate(stream, expect.size(), &ok), expect);
      EXPECT_TRUE(ok);
    }
    // Fails when the lengths tried did not produce every end position, which would otherwise go
    // untested unnoticed.
    EXPECT_EQ(cases, k.level ? 8 : 1) << k.kind;
  }
}

// A stream that is not one complete stream of the data's length is left
// as it was.
TEST(Compress, JoinerRefusesAStreamThatIsNotTheData) {
  const Bytes data = Text(20000, 21), longer = Text(20001, 22);
  const Bytes good = CompleteStream(data, 6, Z_DEFAULT_STRATEGY);
  Bytes truncated(good.begin(), good.end() - 1), trailing = good;
  trailing.push_back(0);
  const struct {
    const char* what;
    Bytes stream;
    const Bytes* data;
  } cases[] = {
      {"a shorter file's stream", CompleteStream(Text(19999, 23), 6, Z_DEFAULT_STRATEGY), &data},
      {"the data's stream cut short", truncated, &data},
      {"a byte after the stream's end", trailing, &data},
      {"the stream of a longer file", good, &longer},
      {"not deflate", Bytes(100, 0xFF), &data},
  };
  pack::Joiner joiner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = c.stream;
    // The spare room is given here too, as Join's callers must. Only the first size bytes are
    // compared afterwards, so the spare ones are free to change.
    stream.resize(stream.size() + 5, 0xAA);
    size_t size = c.stream.size();
    EXPECT_FALSE(joiner.Join(stream.data(), &size, c.data->data(), c.data->size()));
    EXPECT_EQ(size, c.stream.size());
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size)), c.stream);
  }
  // Refusals leave it ready for the next piece.
  Bytes stream = good;
  stream.resize(good.size() + 5);
  size_t size = good.size();
  EXPECT_TRUE(joiner.Join(stream.data(), &size, data.data(), data.size()));
}

// The layout read from the codes is the one inflate finds, for streams of
// either library at every level and strategy; a stream with bits flipped is
// refused or read as inflate reads it.
TEST(Compress, LastBlockFromTheCodesIsWhereInflateFindsIt) {
  Bytes mixed = Text(70000, 30), noise = Random(20000, 31);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  const struct {
    const char* what;
    Bytes data;
  } inputs[] = {
      {"text", Text(80000, 32)},
      {"text and noise", mixed},
      {"zeros", Bytes(70000, 0)},
      {"short", Text(40, 33)},
      {"one byte", Bytes(1, 'x')},
  };
  // Streams are added input by input, each name starting with its input's name and a comma. The
  // checking loop below relies on both that order and that prefix.
  std::vector<std::pair<std::string, Bytes>> streams;
  for (const auto& in : inputs) {
    for (int level = 0; level <= 9; ++level)
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED})
        streams.emplace_back(std::string(in.what) + ", zlib " + std::to_string(level) + "/" +
                                 std::to_string(strategy),
                             CompleteStream(in.data, level, strategy));
    for (int level : {1, 5, 6, 9}) {
      pack::Deflater d;
      ASSERT_TRUE(d.Init(level));
      Bytes out(in.data.size());
      size_t made = 0;
      // Whole refuses what does not shrink, such as the single byte, and then adds no stream.
      if (d.Whole(in.data.data(), in.data.size(), out.data(), &made)) {
        out.resize(made);
        streams.emplace_back(std::string(in.what) + ", whole at " + std::to_string(level), out);
      }
    }
  }
  std::mt19937 gen(34);
  size_t index = 0;
  for (const auto& in : inputs) {
    // index carries on from one input to the next. The comma in the prefix keeps "text" from also
    // taking the streams of "text and noise".
    for (; index < streams.size() && streams[index].first.compare(0, std::strlen(in.what) + 1,
                                                                  std::string(in.what) + ",") == 0;
         ++index) {
      const Bytes& stream = streams[index].second;
      SCOPED_TRACE(streams[index].first);
      ASSERT_FALSE(stream.empty());
      uint64_t header = 0, zheader = 0;
      int unused = -1, zunused = -1;
      ASSERT_TRUE(pack::FindLastBlock(stream.data(), stream.size(), in.data.size(), &header, &unused));
      ASSERT_TRUE(ZlibLastBlock(stream, in.data.size(), &zheader, &zunused));
      EXPECT_EQ(header, zheader);
      EXPECT_EQ(unused, zunused);
      // The blocks are sound here and only the length is off by one, so this refusal must come
      // from counting the output the codes describe.
      EXPECT_FALSE(pack::FindLastBlock(stream.data(), stream.size(), in.data.size() + 1, &header, &unused));
      for (int flip = 0; flip < 40; ++flip) {
        Bytes bad = stream;
        const size_t bit = gen() % (bad.size() * 8);
        // Bits count from the lowest of each byte, as deflate packs them: bit 13 is mask 0x20 of
        // byte 1.
        bad[bit / 8] = static_cast<unsigned char>(bad[bit / 8] ^ (1u << (bit % 8)));
        // A refusal is accepted without asking inflate. Raw deflate has no checksum, so a flip can
        // leave a valid stream of the same length; one that is accepted must then get the same
        // answer from inflate.
        if (!pack::FindLastBlock(bad.data(), bad.size(), in.data.size(), &header, &unused)) continue;
        SCOPED_TRACE("bit " + std::to_string(bit) + " flipped");
        ASSERT_TRUE(ZlibLastBlock(bad, in.data.size(), &zheader, &zunused));
        EXPECT_EQ(header, zheader);
        EXPECT_EQ(unused, zunused);
      }
    }
  }
  // The loop above stops at a name that does not match the current input, so this shows that no
  // stream was passed over.
  EXPECT_EQ(index, streams.size());
}

}  // namespace
