// The call into the library for a prepared build, and what mailpack says
// about its outcome.
#pragma once

#include <string>

#include "args.h"
#include "job_config.h"
#include "outputs.h"
#include "source_scan.h"

namespace mailpack {

// Runs MakeEXE or MakeEXE32 (as o says) on ini, whose values are job (with
// absolute paths); shownDest is DestDir as the user wrote it. Draws the
// progress bar, prints the library's boxes and, afterwards, the summary or
// the reason of a failure. With staged, job's DestDir is staged's file,
// moved over the output once the build succeeded. Returns the exit status.
int CallLibrary(const Options& o, const std::string& ini, const Job& job,
                const std::string& shownDest, const SourceScan& scan,
                StagedOutput* staged = nullptr);

// The summary line of a written package (without "mailpack: "):
// "wrote trip.exe: 24 files, 154.2 MB → 151.0 MB (204.0 MB encoded for mail)".
std::string SummaryLine(const std::string& dest, uint64_t files, uint64_t inBytes,
                        uint64_t outBytes, const char* arrow);
// The size of a file of bytes once attached to a mail: base64 in lines of
// 76 characters, each ended by CR LF.
uint64_t MailEncodedSize(uint64_t bytes);
// The warning (without "mailpack: warning: ") for a package whose encoded
// size passes limit; empty when it does not, or limit is 0.
std::string MailLimitWarning(const std::string& dest, uint64_t outBytes, uint64_t limit);

}  // namespace mailpack
