// What every fuzz harness shares: a private scratch folder that holds the
// input as a file and whatever an input extracts, emptied after each input,
// and the way a harness reports a broken promise (a finding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// The process's private scratch folder (made on first use below TMPDIR with
// plat::MakeTempFolder, removed at exit); empty when none could be made.
const std::string& Scratch();
// Writes data to Scratch()/name and returns its path; empty on failure.
std::string WriteInput(const char* name, const uint8_t* data, size_t size);
// A fresh, empty folder Scratch()/name; empty on failure.
std::string FreshFolder(const char* name);
// Removes everything inside Scratch(), never following a link.
void Clean();
// The bytes of every regular file below folder, not following links.
uint64_t BytesBelow(const std::string& folder);
// A promise of the code under test was broken: says which, and aborts so
// that the fuzzer keeps the input.
[[noreturn]] void Broken(const char* what, const std::string& detail = "");

// Extraction is exercised only while what an input declares stays below this
// bound, so that no input fills the disk; the bound itself is checked.
constexpr uint64_t kExtractBudget = 8u << 20;

}  // namespace fuzz
