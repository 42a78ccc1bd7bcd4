// A small reader of the package format for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_test_util.h"

namespace testing_support {

// One entry of a package. A directory entry fills in the name alone; kind and content keep their
// defaults.
struct PackageRecord {
  bool directory = false;
  uint32_t kind = 0;
  std::string name;
  std::string content;
};

// Result of a parse. After a failure ok stays false, error gives the reason and offset, and the
// parts read before it are kept.
struct ParsedPackage {
  bool ok = false;
  std::string error;
  std::string stub;
  std::string cmdLine;
  std::vector<PackageRecord> records;
};

// Parses bytes as a package whose stub image is stubSize bytes long.
inline ParsedPackage ParsePackage(const std::string& bytes, size_t stubSize) {
  ParsedPackage p;
  auto fail = [&p](const std::string& why, size_t at) {
    p.error = why + " at offset " + std::to_string(at);
    return p;
  };
  // The marker takes 16 bytes and the command line's length 2, so a 25-byte stub needs at least
  // 43.
  if (bytes.size() < stubSize + 16 + 2) return fail("too short", bytes.size());
  p.stub = bytes.substr(0, stubSize);
  if (bytes.compare(stubSize, 16, MarkerBytes()) != 0) return fail("no marker", stubSize);
  size_t at = stubSize + 16;
  uint16_t cmdLen = U16At(bytes, at);
  if (at + 2 + cmdLen > bytes.size()) return fail("command line past the end", at);
  p.cmdLine = bytes.substr(at + 2, cmdLen);
  at += 2 + cmdLen;
  while (at < bytes.size()) {
    if (at + 6 > bytes.size()) return fail("truncated record", at);
    PackageRecord r;
    uint32_t size = U32At(bytes, at);
    uint16_t next = U16At(bytes, at + 4);
    // Size 0 followed by 5 is a directory with a 5-byte name. If the second value is 0 or 1, those
    // bytes begin the kind of an empty file.
    if (size == 0 && next >= 2) {
      r.directory = true;
      if (at + 6 + next > bytes.size()) return fail("directory name past the end", at);
      r.name = bytes.substr(at + 6, next);
      at += 6 + next;
    } else {
      if (at + 10 > bytes.size()) return fail("truncated header", at);
      r.kind = U32At(bytes, at + 4);
      uint16_t nameLen = U16At(bytes, at + 8);
      // The 64-bit sum keeps a huge size from wrapping past this check where size_t has 32 bits.
      if (at + 10 + nameLen + uint64_t(size) > bytes.size()) return fail("record past the end", at);
      r.name = bytes.substr(at + 10, nameLen);
      r.content = bytes.substr(at + 10 + nameLen, size);
      at += 10 + nameLen + size;
    }
    p.records.push_back(r);
  }
  p.ok = true;
  return p;
}

}  // namespace testing_support
