// The source tree walker.
#pragma once

#include "platform.h"

// Appends dir's whole tree (dir starts with SrcDir and ends in '\') to out:
// a directory record before each folder's contents, a file record per file,
// in listing order. Only regular files and folders are taken, each real
// folder once (a link to one already taken is left out), and never out
// itself nor the file at DestDir. 0 when an entry failed (its boxes shown),
// 1 otherwise, also when a folder cannot be listed.
int AppendTree(plat::FileHandle out, const char* dir);
