// Checking the data of a long-name package's payload entries. It has two
// bodies: entry_check.cpp reads them in this process with pack's reader
// (unpack.dll, the tests), entry_check_module.cpp hands them to the
// package's own unpack.dll (the stubs, which carry no inflate).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "package.h"
#include "plan.h"
#include "zipread.h"

namespace viewer {

// What the check found of one planned item.
struct EntryCheck {
  bool damaged = false;
  std::string why;
};

// Reads the data of each planned file (entry source of (*zips)[part], opened
// from pkg's payload records in their order) and checks it (sizes, method,
// CRC); (*out)[k] tells of planned[k] (folders are not read). false with the
// reason when the data could not be read at all (the stubs: the module could
// not be loaded); true otherwise, damage or not.
bool CheckEntryData(const Package& pkg, std::deque<pack::ZipReader>* zips, const std::vector<PlanItem>& planned,
                    std::vector<EntryCheck>* out, std::string* error);

}  // namespace viewer
