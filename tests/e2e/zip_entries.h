// Reads a ZIP archive through Python's zipfile (an independent reader):
// every entry's name and bytes, after its CRC test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/scratch.h"

namespace testing_support {

// name -> bytes of every entry; ok is false when the archive does not read
// or fails its CRC test.
inline std::map<std::string, std::string> ZipEntries(const std::string& zip, bool* ok) {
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

}  // namespace testing_support
