#include "progress_model.h"

#include <cstdio>
#include <limits>

namespace mailpack {

namespace {

constexpr int kMaxBarCells = 40;
constexpr int kMinBarCells = 10;

// The lengths of the support files' stored names, "unpack.dll" and "lzexpand.dlx".
constexpr uint64_t kUnpackNameLength = sizeof "unpack.dll" - 1;
constexpr uint64_t kLzexpandNameLength = sizeof "lzexpand.dlx" - 1;

}  // namespace

uint64_t HeadBytes(const BuildSizes& s) {
  uint64_t supportName = s.shortBuild ? kLzexpandNameLength : kUnpackNameLength;
  return s.stub + kMarkerBytes + kCmdLengthBytes + s.cmdLine + kFileRecordBytes + supportName +
         s.support;
}

uint64_t ArchiveBound(uint64_t entries, uint64_t nameBytes, uint64_t bytes) {
  return bytes + bytes / kDeflateSlackDivisor + entries * kZipEntryBytes +
         nameBytes * kZipNameCopies + kZipEndBytes;
}

uint64_t PerMilleOf(uint64_t bytes, uint32_t perMille) {
  // bytes * perMille / 1000, rounded up, without overflow.
  return bytes / 1000 * perMille + (bytes % 1000 * perMille + 999) / 1000;
}

uint64_t ExpectedWrites(const BuildSizes& s) {
  uint64_t head = HeadBytes(s);
  if (!s.shortBuild) {
    uint64_t archive =
        ArchiveBound(s.files + s.folders, s.nameBytes, PerMilleOf(s.bytes, s.keptPerMille));
    return head + archive + kFileRecordBytes + kTempNameBytes + archive;
  }
  // The archive keeps the head (the stub and the support file) as it is.
  uint64_t entries = s.files + s.folders;
  uint64_t payload = s.files * kFileRecordBytes + s.folders * kFolderRecordBytes + s.nameBytes +
                     entries * kShortNameSlack + s.bytes;
  uint64_t package = head + payload;
  uint64_t packed = head + PerMilleOf(payload, s.keptPerMille);
  return package + ArchiveBound(1, kTempNameBytes, packed) + s.existingArchive;
}

int PercentShown(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 99;
  // done * 100 / total without overflow for any total.
  uint64_t percent = total <= std::numeric_limits<uint64_t>::max() / 100
                         ? done * 100 / total
                         : done / (total / 100);
  return percent > 99 ? 99 : static_cast<int>(percent);
}

uint64_t EstimatedArchive(const BuildSizes& s) {
  return ArchiveBound(s.files + s.folders, s.nameBytes, PerMilleOf(s.bytes, s.keptPerMille));
}

uint64_t ExpectedWork(const BuildSizes& s, uint64_t archive) {
  uint64_t reads = s.bytes + s.stub + s.support;
  // The long-name build copies its archive into the package inside the
  // system: that copy's reading is not counted.
  if (!s.shortBuild) return reads + ExpectedWrites(s) - 2 * EstimatedArchive(s) + 2 * archive;
  uint64_t entries = s.files + s.folders;
  uint64_t package = HeadBytes(s) + s.files * kFileRecordBytes + s.folders * kFolderRecordBytes +
                     s.nameBytes + entries * kShortNameSlack + s.bytes;
  return reads + package + s.existingArchive + ExpectedWrites(s);
}

uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // a = q * c + r: a * b / c = q * b + r * b / c, with r < c; r * b is
  // halved together with c until it fits.
  uint64_t q = a / c, r = a % c;
  while (b != 0 && r > UINT64_MAX / b) {
    r >>= 1;
    c >>= 1;
    if (c == 0) return q * b;
  }
  return q * b + r * b / c;
}

uint64_t MeasuredArchive(const BuildSizes& s, uint64_t read, uint64_t written) {
  const uint64_t kEnough = 4u << 20;
  if (read == 0 || (read < s.bytes / 16 && read < kEnough)) return 0;
  if (read >= s.bytes) return written;
  return MulDiv(written, s.bytes, read);
}

int NextShown(int shown, int target) {
  int step = (target - shown) / 3;
  if (step < kMinPercentStep) step = kMinPercentStep;
  int next = target > shown + step ? shown + step : target;
  if (next < shown) next = shown;
  return next > 99 ? 99 : next;
}

std::string FormatProgress(uint64_t done, uint64_t total, int columns, const std::string& label) {
  return FormatPercent(total == 0 ? -1 : PercentShown(done, total), columns, label);
}

std::string FormatPercent(int percent, int columns, const std::string& label) {
  std::string line;
  if (percent < 0) {
    line = label;
  } else {
    char tail[16];
    std::snprintf(tail, sizeof tail, " %3d%%", percent);
    std::string text = std::string(tail) + "  " + label;
    // "[", the cells, "]", the text, and the column the cursor stands in.
    int room = columns - 3 - static_cast<int>(text.size());
    int cells = room > kMaxBarCells ? kMaxBarCells : room;
    if (cells < kMinBarCells) {
      line = text.substr(1);
    } else {
      int full = percent * cells / 100;
      line = "[" + std::string(static_cast<size_t>(full), '#') +
             std::string(static_cast<size_t>(cells - full), '-') + "]" + text;
    }
  }
  // Never wider than the terminal, so that '\r' returns to the same line.
  if (columns > 1 && line.size() > static_cast<size_t>(columns - 1))
    line.resize(static_cast<size_t>(columns - 1));
  return line;
}

}  // namespace mailpack
