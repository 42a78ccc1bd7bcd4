#include "progress_model.h"

#include <cstdio>
#include <limits>

namespace mailpack {

namespace {

constexpr int kMaxBarCells = 40;
constexpr int kMinBarCells = 10;

// The support files' stored names: "unpack.dll" and "lzexpand.dlx".
constexpr uint64_t kUnpackName = 10;
constexpr uint64_t kLzexpandName = 12;

}  // namespace

uint64_t HeadBytes(const BuildSizes& s) {
  uint64_t supportName = s.shortBuild ? kLzexpandName : kUnpackName;
  return s.stub + kMarkerBytes + kCmdLengthBytes + s.cmdLine + kFileRecordBytes + supportName +
         s.support;
}

uint64_t ArchiveBound(uint64_t entries, uint64_t nameBytes, uint64_t bytes) {
  return bytes + bytes / kDeflateSlackDivisor + entries * kZipEntryBytes +
         nameBytes * kZipNameCopies + kZipEndBytes;
}

uint64_t Kept(uint64_t bytes, uint32_t perMille) {
  // bytes * perMille / 1000, rounded up, without overflow.
  return bytes / 1000 * perMille + (bytes % 1000 * perMille + 999) / 1000;
}

uint64_t ExpectedWrites(const BuildSizes& s) {
  uint64_t head = HeadBytes(s);
  if (!s.shortBuild) {
    uint64_t archive =
        ArchiveBound(s.files + s.folders, s.nameBytes, Kept(s.bytes, s.keptPerMille));
    return head + archive + kFileRecordBytes + kTempNameBytes + archive;
  }
  // The archive keeps the head (the stub and the support file) as it is.
  uint64_t entries = s.files + s.folders;
  uint64_t payload = s.files * kFileRecordBytes + s.folders * kFolderRecordBytes + s.nameBytes +
                     entries * kShortNameSlack + s.bytes;
  uint64_t package = head + payload;
  uint64_t packed = head + Kept(payload, s.keptPerMille);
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

std::string FormatProgress(uint64_t done, uint64_t total, int columns, const std::string& label) {
  std::string line;
  if (total == 0) {
    line = label;
  } else {
    int percent = PercentShown(done, total);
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
