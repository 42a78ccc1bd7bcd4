// "unpack.dll": the long-name package's support module. Its entries unpack
// the package's ZIP payload into a folder, and read and check its entries'
// data for a stub's check (a stub carries no inflate). It is built without
// exceptions and takes its platform services from the loader
// (module_services.cpp): an allocation that fails ends the process there,
// as an interrupt does, with "out of memory", so nothing is caught here.
#include <deque>
#include <string>
#include <vector>

#include "copy_range.h"
#include "entry_check.h"
#include "module_services.h"
#include "modules.h"
#include "unzip.h"

extern "C" int UnpackArchiveEx(const char* file, uint64_t offset, uint64_t size, const char* dest,
                               int force, const ExtractCalls* calls, ExtractTotals* totals,
                               char* error, uint32_t errorSize) {
  if (!viewer::ServicesReady(error, errorSize)) return 1;
  viewer::MakeChecksumTables();
  std::string why;
  ExtractCalls guarded;
  if (viewer::UnpackZip(file, offset, size, dest, force != 0, viewer::GuardedCalls(calls, &guarded), totals, &why))
    return 0;
  return viewer::ReturnError(why, error, errorSize);
}

extern "C" int UnpackArchive(const char* file, uint64_t offset, uint64_t size, const char* dest,
                             int force, char* error, uint32_t errorSize) {
  return UnpackArchiveEx(file, offset, size, dest, force, nullptr, nullptr, error, errorSize);
}

extern "C" int CheckEntries(const char* file, uint64_t offset, uint64_t size, const uint64_t* indices,
                            uint64_t count, EntryDamageFn damaged, void* context, char* error,
                            uint32_t errorSize) {
  if (!viewer::ServicesReady(error, errorSize)) return 1;
  viewer::MakeChecksumTables();
  std::string why;
  std::deque<pack::ZipReader> zips(1);
  if (zips[0].OpenOrRecover(file, offset, size, &why)) {
    std::vector<viewer::PlanItem> items(static_cast<size_t>(count));
    bool known = true;
    for (size_t k = 0; k < items.size() && known; ++k) {
      known = indices[k] < zips[0].Entries().size();
      items[k].source = static_cast<size_t>(indices[k]);
    }
    std::vector<viewer::EntryCheck> checked;
    if (!known) {
      why = "no such entry in the archive";
    } else if (viewer::CheckEntryData(viewer::Package(), &zips, items, &checked, &why)) {
      for (size_t k = 0; k < checked.size(); ++k)
        if (checked[k].damaged && damaged) viewer::TellDamaged(damaged, k, checked[k].why.c_str(), context);
      return 0;
    }
  }
  return viewer::ReturnError(why, error, errorSize);
}

// The entries have the types the stub calls them through.
[[maybe_unused]] static const CheckEntriesFn kCheckEntryType = &CheckEntries;
[[maybe_unused]] static const UnpackArchiveFn kEntryType = &UnpackArchiveEx;
[[maybe_unused]] static const UnpackArchivePlainFn kPlainEntryType = &UnpackArchive;
