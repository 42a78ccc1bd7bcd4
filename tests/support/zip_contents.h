// Every entry of a ZIP archive, read two independent ways: pack's own reader
// and, where host programs run, Python's zipfile.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/scratch.h"
#include "zipread.h"

namespace testing_support {

// A ZipSink that appends to the std::string at context.
inline bool AppendBytes(const void* data, size_t size, void* context) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
  return true;
}

// name -> bytes of every entry, as pack's reader extracts them after its
// test of every entry; ok false (and why) when anything fails.
inline std::map<std::string, std::string> ReaderZipEntries(const std::string& zip, bool* ok,
                                                           std::string* why) {
  std::map<std::string, std::string> entries;
  pack::ZipReader r;
  *ok = r.Open(zip.c_str(), 0, pack::kToEnd, why) && r.TestAll(why);
  for (size_t i = 0; *ok && i < r.Entries().size(); ++i) {
    std::string bytes;
    *ok = r.Extract(i, AppendBytes, &bytes, why);
    entries[r.Entries()[i].name] = bytes;
  }
  return *ok ? entries : std::map<std::string, std::string>();
}

// name -> bytes of every entry, as Python's zipfile reads them after its CRC
// test (names decoded as the UTF-8 flag says); ok false when it fails.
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
    size_t len = std::stoul(bytes.substr(z1 + 1, z2 - z1 - 1));
    entries[bytes.substr(at, z1 - at)] = bytes.substr(z2 + 1, len);
    at = z2 + 1 + len;
  }
  return entries;
}

}  // namespace testing_support
