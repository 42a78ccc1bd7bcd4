// The archive request in its two forms, and the call into the archive library.
#include <cstdint>

#include "archive/archive.h"
#include "frame/paths.h"
#include "platform.h"

namespace {

PackWord Pointer(const void* p) { return reinterpret_cast<PackWord>(p); }

// The words both forms set alike.
void FillCommon(ZipRequest* r, const char* archive, size_t count) {
  r[pack::kArchive] = Pointer(archive);
  r[pack::kAttrMask] = 7;
  r[pack::kLevel] = 5;
  r[pack::kProgress] = Pointer(reinterpret_cast<const void*>(&ArchiveCallback));
  r[pack::kPackVersion] = GetZipDllVersion();
  r[pack::kNameCount] = count;
  r[pack::kAdd] = 1;
}

// Sends the request and releases it; 1 when the job succeeded.
int Send(ZipRequest* request) {
  uint32_t result = ZipDllExec(request);
  FreeZipRequest(request);
  return result == pack::kOk ? 1 : 0;
}

}  // namespace

int PACK_CALL ArchiveCallback(uint32_t /*entriesDone*/) { return 0; }

ZipRequest* NewZipRequest(size_t names) {
  // Sizes as the 32-bit layout counts them must fit in 32 bits.
  if (names > UINT32_MAX / 4 - pack::kFirstName) return nullptr;
  return static_cast<ZipRequest*>(plat::Alloc(pack::RequestWords(names) * sizeof(ZipRequest)));
}

void FreeZipRequest(ZipRequest* request) { plat::Free(request); }

ZipRequest* PackageRequest(const char* tempPackage, const char* destArchive, char* absolute) {
  ZipRequest* r = NewZipRequest(1);
  if (!r) return nullptr;
  FillCommon(r, destArchive, 1);
  if (!AbsolutePath(tempPackage, absolute)) CopyPath(absolute, tempPackage);
  r[pack::kFirstName] = Pointer(absolute);
  return r;
}

ZipRequest* SourcesRequest(const char* tempArchive, const char* slots, size_t count, int option) {
  ZipRequest* r = NewZipRequest(count);
  if (!r) return nullptr;
  FillCommon(r, tempArchive, count);
  r[pack::kRecurse] = 1;
  r[pack::kOptions] = static_cast<uint32_t>(option);
  for (size_t i = 0; i < count; ++i) r[pack::kFirstName + i] = Pointer(slots + i * kPathSize);
  return r;
}

int ArchiveExe(const char* tempPackage, const char* destArchive) {
  char absolute[kPathSize];
  ZipRequest* r = PackageRequest(tempPackage, destArchive, absolute);
  return r ? Send(r) : 0;
}

int ArchiveSources(const char* tempArchive, const char* slots, size_t count, int option) {
  ZipRequest* r = SourcesRequest(tempArchive, slots, count, option);
  return r ? Send(r) : 0;
}
