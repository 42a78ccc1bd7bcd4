// The source tree walker.
#pragma once

#include "platform.h"

// Appends dir's whole tree (dir starts with SrcDir and ends in '\') to out:
// a directory record before each folder's contents, a file record per file,
// in listing order. 0 when an entry failed (its boxes shown), 1 otherwise,
// also when a folder cannot be listed.
int AppendTree(plat::FileHandle out, const char* dir);
