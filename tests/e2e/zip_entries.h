// Reads a ZIP archive with pack's reader, after testing every entry; where
// host programs can run, Python's zipfile reads it too, as an independent check.
#pragma once

#include <map>
#include <string>

#include "support/scratch.h"
#include "support/zip_contents.h"

namespace testing_support {

// name -> bytes of every entry; ok is false when the archive does not read,
// an entry fails its CRC test, or (where it runs) Python reads it otherwise.
inline std::map<std::string, std::string> ZipEntries(const std::string& zip, bool* ok) {
  std::map<std::string, std::string> entries;
  *ok = false;
  std::string error;
  bool readerOk = false;
  entries = ReaderZipEntries(zip, &readerOk, &error);
  if (!readerOk) {
    ADD_FAILURE() << zip << ": " << error;
    return {};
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
