// The support module's side of ModuleServices (see modules.h): its entries
// refuse to run until the loader's services are attached.
#pragma once

#include <cstdint>

#include "modules.h"

namespace viewer {

// True when AttachServices took a table that fits; otherwise false with
// the reason in error (cut to fit).
bool ServicesReady(char* error, uint32_t errorSize);

// calls (may be null), each callback run through the loader (see
// ModuleServices::notice); *out holds them. Null when calls is.
const ExtractCalls* GuardedCalls(const ExtractCalls* calls, ExtractCalls* out);
// Makes the CRC-32's tables (module_checksums.cpp) unless made: on the
// entry's thread, before any worker starts.
void MakeChecksumTables();
// Calls damaged(at, why, context) through the loader.
void TellDamaged(EntryDamageFn damaged, uint64_t at, const char* why, void* context);

}  // namespace viewer
