// Small stand-ins for the four companions, for tests that load a copy of the
// library from a scratch folder and read its packages back.
#pragma once

#include <map>
#include <string>

namespace testing_support {

const std::map<std::string, std::string> kCompanions = {
    {"expvw32.exe", "MZ long-name stub fixture"},
    {"expvw.exe", "MZ short-name stub fixture"},
    {"unpack.dll", "unpack fixture"},
    {"lzexpand.dlx", "lzexpand fixture"},
};

}  // namespace testing_support
