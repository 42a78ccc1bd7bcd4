// The arithmetic of the progress bar: how many bytes a build will write, and
// what the bar shows for the bytes written so far.
//
// A build writes in passes. The long-name build: the stub, the marker, the
// command line and "unpack.dll" into the package; the archive of the sources
// (pass one); the archive again as the package's last record (pass two). The
// short-name build: the package with every source stored (pass one); the
// archive that receives it, with the entries of an archive already there
// (pass two). The expected total is an upper bound of all of it, with each
// archive as large as its contents deflated by the sampled share (which
// errs large), so that the bar does not reach its end before the build does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "package_format.h"

namespace mailpack {

struct BuildSizes {
  bool shortBuild = false;
  uint64_t stub = 0;       // the viewer stub's size
  uint64_t support = 0;    // "unpack.dll" or "lzexpand.dlx"
  uint64_t cmdLine = 0;    // characters of CmdLine
  uint64_t files = 0;      // source files
  uint64_t folders = 0;    // folders below SrcDir
  uint64_t bytes = 0;      // the source files' sizes
  uint64_t nameBytes = 0;  // the lengths of their stored names
  uint64_t existingArchive = 0;  // short build: the archive at DestDir before the build
  uint32_t keptPerMille = 1000;  // the share of the sources' size deflate keeps (1000: all)
};

// The package format's fixed parts and the bounds the estimate uses.
constexpr uint64_t kMarkerBytes = package_format::kMarkerSize;
constexpr uint64_t kCmdLengthBytes = package_format::kCmdLengthSize;
constexpr uint64_t kFileRecordBytes = package_format::kFileHeaderSize;
constexpr uint64_t kFolderRecordBytes = package_format::kFolderHeaderSize;
constexpr uint64_t kShortNameSlack = 12;     // an 8.3 alias may be longer than the name
constexpr uint64_t kZipEntryBytes = 256;     // headers, descriptor, extra fields, a header rewrite
constexpr uint64_t kZipNameCopies = 3;       // local header, central directory, rewrite
constexpr uint64_t kZipEndBytes = 128;       // the end records
constexpr uint64_t kTempNameBytes = 32;      // the temporary archive's or package's stored name
constexpr uint64_t kDeflateSlackDivisor = 4096;  // stored deflate blocks on data that will not shrink

// The package's bytes up to and including the support file's record.
uint64_t HeadBytes(const BuildSizes& s);
// An upper bound of an archive holding entries entries with nameBytes of
// names and bytes of contents.
uint64_t ArchiveBound(uint64_t entries, uint64_t nameBytes, uint64_t bytes);
// perMille thousandths of bytes, rounded up.
uint64_t PerMilleOf(uint64_t bytes, uint32_t perMille);
// The bytes the build is expected to write, both passes: an upper bound
// when keptPerMille is 1000.
uint64_t ExpectedWrites(const BuildSizes& s);

// The percentage the bar shows for done of total bytes: 0 to 99 while the
// build runs (the end is the summary line); 0 when total is 0.
int PercentShown(uint64_t done, uint64_t total);

// The bar follows the build's work: the bytes it reads and writes. The
// long-name build reads the sources and writes the archive (pass one), then
// reads the stub and the support file and writes the package, copying the
// archive into it inside the system (pass two: that reading is not counted); the short-name build reads the sources, the stub and the
// support file and writes the package, then reads it (and an archive already
// there) and writes the archive.
// The long-name build's archive as the estimate takes it before there is
// anything to measure.
uint64_t EstimatedArchive(const BuildSizes& s);
// The work of the whole build, with the long-name build's archive taken as
// archive bytes (the short-name build's as the estimate has it).
uint64_t ExpectedWork(const BuildSizes& s, uint64_t archive);
// The long-name build's archive measured while pass one runs: what the
// written bytes come to once every source is read (written * bytes / read);
// 0 while too little is read to tell (under 1/16 of the sources and under
// 4 MiB).
uint64_t MeasuredArchive(const BuildSizes& s, uint64_t read, uint64_t written);
// a * b / c rounded down, for any values that keep the result in 64 bits
// (c > 0); whole-number arithmetic, the same on every build.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c);

// What the bar shows next after shown, aiming at target: never less than
// shown (the bar never goes back), at most 99, and a third of the way (at
// least kMinPercentStep) when target is far ahead, so that a corrected
// estimate moves the bar on steadily instead of making it jump.
constexpr int kMinPercentStep = 2;
int NextShown(int shown, int target);

// The bar's line for a percentage, as FormatProgress draws it; a negative
// percent shows only label.
std::string FormatPercent(int percent, int columns, const std::string& label);

// The bar's line for done of total bytes, at most columns - 1 characters:
// "[#####---------------]  25%  label". total 0 shows only "label".
std::string FormatProgress(uint64_t done, uint64_t total, int columns, const std::string& label);

}  // namespace mailpack
