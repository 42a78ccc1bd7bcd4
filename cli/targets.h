// The system a package is made for (--for), and where that system's four
// companions are: the library's own folder for the system mailpack was built
// for, else companions/<target>/ beside the library (an install) or in a
// build tree beside this one.
#pragma once

#include <string>

namespace mailpack {

enum class Target { kLinux, kLinux32, kWindows };

// "windows", "linux" or "linux32" into *out; false for any other name.
bool ParseTarget(const std::string& name, Target* out);
// The name --for takes for t.
const char* TargetName(Target t);
// t as messages name it: "Windows", "Linux", "32-bit Linux".
const char* TargetShownName(Target t);
// The system this mailpack makes packages for when --for is not given.
Target NativeTarget();
// The names --for takes, as --help lists them: "windows, linux, linux32".
const char* TargetNames();

// The folder (absolute, with its trailing separator) that holds t's four
// companions; empty for the native target, whose companions the library
// takes from its own folder. false with a one-line reason, which names the
// command that makes them, when they are nowhere to be found.
bool FindCompanions(Target t, std::string* folder, std::string* error);

// The companions' folder below a library folder: lib + "companions/<t>/".
std::string CompanionFolderIn(const std::string& lib, Target t);

}  // namespace mailpack
