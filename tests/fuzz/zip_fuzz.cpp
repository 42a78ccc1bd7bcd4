// The ZIP reader with extraction: an input is an archive. It is listed,
// every entry's local header checked and its data sent to a sink, the whole
// archive tested, then listed and checked as the payload of a long-name
// package, and unpacked into a folder by the body of the support module
// "unpack.dll", called in this process (nothing is loaded).
#include <string>
#include <vector>

#include "contents.h"
#include "fuzz_support.h"
#include "modules.h"
#include "package.h"
#include "unzip.h"
#include "zipread.h"

namespace {

struct Counter {
  uint64_t bytes = 0;
};

bool Count(const void*, size_t size, void* context) {
  static_cast<Counter*>(context)->bytes += size;
  return true;
}

uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Lists and reads every entry; the declared total of the entries.
uint64_t ReadEvery(const std::string& path) {
  pack::ZipReader zip;
  std::string error;
  if (!zip.Open(path.c_str(), 0, pack::kToEnd, &error)) {
    if (error.empty()) fuzz::Broken("Open failed without a reason");
    return 0;
  }
  uint64_t declared = 0;
  const std::vector<pack::ZipEntry>& entries = zip.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const pack::ZipEntry& e = entries[i];
    declared = Add(declared, e.size);
    uint64_t dataStart = 0;
    std::string extra;
    if (!zip.LocalData(i, &dataStart, &extra, &error)) continue;
    if (e.size > fuzz::kExtractBudget) continue;  // inflating stays bounded
    Counter raw;
    if (zip.CopyRaw(i, Count, &raw, &error) && raw.bytes != e.compressedSize)
      fuzz::Broken("CopyRaw sent another size than the compressed size", e.name);
    Counter plain;
    bool ok = zip.Extract(i, Count, &plain, &error);
    if (plain.bytes > e.size) fuzz::Broken("Extract sent more than the declared size", e.name);
    if (ok && plain.bytes != e.size) fuzz::Broken("Extract succeeded with another size", e.name);
    if (!ok && error.empty()) fuzz::Broken("Extract failed without a reason", e.name);
  }
  if (declared <= fuzz::kExtractBudget) (void)zip.TestAll(&error);
  return declared;
}

// The archive read as a cut one is: from its local headers in order. Every
// entry listed lies whole inside the archive, in order, and reads as Open's
// entries do; the declared total of the entries.
uint64_t RecoverEvery(const std::string& path, uint64_t size) {
  pack::ZipReader zip;
  std::string error;
  if (!zip.Recover(path.c_str(), 0, size, &error)) {
    if (error.empty()) fuzz::Broken("Recover failed without a reason");
    return 0;
  }
  if (!zip.Recovered()) fuzz::Broken("Recover not told as recovered");
  uint64_t declared = 0, end = 0;
  const std::vector<pack::ZipEntry>& entries = zip.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const pack::ZipEntry& e = entries[i];
    declared = Add(declared, e.size);
    if (e.localOffset < end) fuzz::Broken("recovered entries out of order or overlapping", e.name);
    uint64_t dataStart = 0;
    if (!zip.LocalData(i, &dataStart, nullptr, &error))
      fuzz::Broken("a recovered entry's own header refused", error);
    if (dataStart > size || e.compressedSize > size - dataStart)
      fuzz::Broken("a recovered entry runs past the archive", e.name);
    end = dataStart + e.compressedSize;
    if (e.size > fuzz::kExtractBudget) continue;
    Counter plain;
    bool ok = zip.Extract(i, Count, &plain, &error);
    if (plain.bytes > e.size) fuzz::Broken("Extract sent more than the declared size", e.name);
    if (!ok && error.empty()) fuzz::Broken("Extract failed without a reason", e.name);
  }
  return declared;
}

void PutLE(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// A record header of the package format: size, kind, name length, name.
void PutRecord(std::string* pkg, const std::string& name, uint32_t size, uint32_t kind) {
  PutLE(pkg, size, 4);
  PutLE(pkg, kind, 4);
  PutLE(pkg, static_cast<uint32_t>(name.size()), 2);
  *pkg += name;
}

// The archive as the payload of a long-name package: listed and checked as
// the stub does.
void AsPayload(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return;
  std::string pkg = viewer::MarkerBytes();
  PutLE(&pkg, 0, 2);  // no command line
  PutRecord(&pkg, viewer::kUnpackName, 4, 0);
  pkg += "stub";
  PutRecord(&pkg, "payload.zip", static_cast<uint32_t>(size), 1);
  pkg.append(reinterpret_cast<const char*>(data), size);
  std::string path = fuzz::WriteInput("in.pkg", reinterpret_cast<const uint8_t*>(pkg.data()),
                                      pkg.size());
  viewer::Package package;
  std::string error;
  if (path.empty() || !viewer::ReadPackage(path, &package, &error))
    fuzz::Broken("a package made around the archive cannot be read", error);
  std::vector<viewer::PackageFile> files;
  if (!viewer::PackageFiles(package, &files, &error) && error.empty())
    fuzz::Broken("PackageFiles failed without a reason");
  uint64_t count = 0;
  std::vector<viewer::Damage> damage;
  bool intact = viewer::CheckPackage(package, &count, &damage);
  if (intact != damage.empty()) fuzz::Broken("the check and its damage list disagree");
}

void OnNotice(const char* line, void*) {
  if (!line || !*line) fuzz::Broken("an empty notice");
}

void OnProgress(uint64_t done, uint64_t total, void*) {
  if (done > total) fuzz::Broken("progress past its total");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::WriteInput("in.zip", data, size);
  if (path.empty()) return 0;
  uint64_t declared = ReadEvery(path);
  const uint64_t recoverable = RecoverEvery(path, size);
  if (declared <= fuzz::kExtractBudget) AsPayload(data, size);
  std::string target = declared <= fuzz::kExtractBudget ? fuzz::FreshFolder("out") : "";
  if (!target.empty()) {
    ExtractCalls calls{};
    calls.notice = OnNotice;
    calls.progress = OnProgress;
    ExtractTotals totals{};
    std::string error;
    bool ok = viewer::UnpackZip(path.c_str(), 0, size, target, false, &calls, &totals, &error);
    if (!ok && error.empty()) fuzz::Broken("unpacking failed without a reason");
    uint64_t written = fuzz::BytesBelow(target);
    if (written > declared && written > recoverable)
      fuzz::Broken("extraction wrote more than the archive declares",
                   std::to_string(written) + " > " + std::to_string(declared));
    if (ok && totals.bytes != written)
      fuzz::Broken("the totals differ from what was written",
                   std::to_string(totals.bytes) + " != " + std::to_string(written));
    if (ok && totals.recovered) fuzz::Broken("a recovered archive extracted as if whole");
  }
  // The archive as a cut package leaves it: a range that runs past the end
  // of the file is read from its local headers, bounded by what is there.
  target = recoverable <= fuzz::kExtractBudget && size > 0 ? fuzz::FreshFolder("cut") : "";
  if (!target.empty()) {
    ExtractTotals totals{};
    std::string error;
    bool ok = viewer::UnpackZip(path.c_str(), 0, uint64_t{size} * 2, target, false, nullptr, &totals, &error);
    if (ok) fuzz::Broken("an archive cut off extracted as if whole");
    if (error.empty()) fuzz::Broken("unpacking a cut archive failed without a reason");
    uint64_t written = fuzz::BytesBelow(target);
    if (written > recoverable)
      fuzz::Broken("a cut archive wrote more than its whole entries declare",
                   std::to_string(written) + " > " + std::to_string(recoverable));
  }
  fuzz::Clean();
  return 0;
}
