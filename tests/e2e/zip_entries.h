// Reads a ZIP archive with pack's reader, after testing every entry; where
// host programs can run, Python's zipfile reads it too, as an independent check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/scratch.h"
#include "zipread.h"

namespace testing_support {

inline bool AppendBytes(const void* data, size_t size, void* context) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
  return true;
}

// name -> bytes of every entry, through Python's zipfile; ok is false when
// the archive does not read there or fails its CRC test.
inline std::map<std::string, std::string> PythonZipEntries(const std::string& zip, bool* ok) {
  std::map<std::string, std::string> entries;
  std::string dump = zip + ".entries";
  std::string cmd =
      "python3 -c \"import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "o=open(sys.argv[2],'wb')\n"
      "for i in z.infolist():\n"
      "  d=z.read(i)\n"
      "  o.write(i.filename.encode('utf-8')+b'\\0'+str(len(d)).encode()+b'\\0'+d)\n"
      "\" '" + zip + "' '" + dump + "' 2>/dev/null";
  *ok = std::system(cmd.c_str()) == 0;
  std::string bytes = ReadFile(dump);
  std::remove(dump.c_str());
  size_t at = 0;
  while (*ok && at < bytes.size()) {
    size_t z1 = bytes.find('\0', at);
    size_t z2 = z1 == std::string::npos ? z1 : bytes.find('\0', z1 + 1);
    if (z2 == std::string::npos) break;
    std::string name = bytes.substr(at, z1 - at);
    size_t len = std::stoul(bytes.substr(z1 + 1, z2 - z1 - 1));
    entries[name] = bytes.substr(z2 + 1, len);
    at = z2 + 1 + len;
  }
  return entries;
}

// name -> bytes of every entry; ok is false when the archive does not read,
// an entry fails its CRC test, or (where it runs) Python reads it otherwise.
inline std::map<std::string, std::string> ZipEntries(const std::string& zip, bool* ok) {
  std::map<std::string, std::string> entries;
  *ok = false;
  std::string error;
  {
    pack::ZipReader reader;
    if (!reader.Open(zip.c_str(), 0, pack::kToEnd, &error) || !reader.TestAll(&error)) {
      ADD_FAILURE() << zip << ": " << error;
      return {};
    }
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
      std::string bytes;
      if (!reader.Extract(i, &AppendBytes, &bytes, &error)) {
        ADD_FAILURE() << zip << ": " << error;
        return {};
      }
      entries[reader.Entries()[i].name] = bytes;
    }
  }
  if (!Emulated()) {
    bool pyOk = false;
    auto py = PythonZipEntries(zip, &pyOk);
    EXPECT_TRUE(pyOk) << zip << ": Python's zipfile does not read it";
    EXPECT_EQ(py, entries) << zip << ": the two readers disagree";
    if (!pyOk || py != entries) return entries;
  }
  *ok = true;
  return entries;
}

}  // namespace testing_support
