// The archive step: the request handed to the archive library, its two
// forms, and the callback that goes with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack.h"

// The request block: zero-filled words, laid out as pack.h's indices say.
typedef PackWord ZipRequest;

// The progress callback of every request: ignores its argument, returns 0.
int PACK_CALL ArchiveCallback(uint32_t entriesDone);

// A zero-filled request for names names, or null when it cannot be had
// (allocation fails or the size does not fit in 32 bits).
ZipRequest* NewZipRequest(size_t names);
// Releases a request from NewZipRequest; null is ignored.
void FreeZipRequest(ZipRequest* request);
// The request that puts tempPackage (made absolute; as given when that
// fails) into destArchive; absolute receives its absolute form. Null when
// it cannot be allocated.
ZipRequest* PackageRequest(const char* tempPackage, const char* destArchive, char* absolute);
// The request that archives count names (slots of kPathSize bytes each,
// back to back) into tempArchive, with the caller's option. Null when it
// cannot be allocated.
ZipRequest* SourcesRequest(const char* tempArchive, const char* slots, size_t count, int option);

// Puts tempPackage into the archive destArchive; 1 when the archive library
// reports success.
int ArchiveExe(const char* tempPackage, const char* destArchive);
// Archives the names into tempArchive; 1 when the archive library reports success.
int ArchiveSources(const char* tempArchive, const char* slots, size_t count, int option);
