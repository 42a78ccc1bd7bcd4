// The source tree walker.
#pragma once

#include "platform.h"

// Appends dir's whole tree (dir starts with SrcDir and ends in '\') to out:
// a directory record before each folder's contents, a file record per file,
// in listing order. Only regular files and folders are taken, and never out
// itself, the file at DestDir nor a file the build registered as its own
// (plat::IsExcludedSource). Real folders are always walked; a folder link
// into the tree is left out (its target is taken under its own path), one
// out of the tree is followed once per real folder. 0 when an entry failed
// (its boxes shown), 1 otherwise, also when a folder cannot be listed.
// longDir (may be null) is dir by the names it was configured with: files
// are opened through it, their short forms still named and stored.
int AppendTree(plat::FileHandle out, const char* dir, const char* longDir);

// 1 when no entry of folder (with wholeTree, of its whole tree) has a name
// the platform cannot name, which no listing shows; else 0, with the "Could
// not open file" box naming the first one below shown (the folder as the
// user knows it; what fits names the folder).
int RefuseUnnamable(const char* folder, int wholeTree, const char* shown);
