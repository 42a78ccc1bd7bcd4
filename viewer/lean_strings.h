// Put in front of every source of the Windows companions by their build (never
// included by name). The standard library declares std::string and
// std::wstring instantiated in its own binary; linked statically, that
// brings every member of both (about 70 kB there: that runtime is not split by
// function). Without those declarations each image instantiates only the
// members it uses.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE -1
