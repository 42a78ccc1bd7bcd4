// The build's own temporary files. Each is registered with the platform as
// soon as its name is chosen, so that a host's interrupt handler removes it,
// and is either removed or moved into place before the build returns. The
// few a build has at once are also kept here, so that an entry that must
// give up can remove what is left.
#pragma once

#include "frame/paths.h"
#include "platform.h"

// How many temporaries one build keeps at once (the package and the archive).
constexpr int kMaxTemporaries = 4;

// Keeps the calling thread's last error across cleanup calls, whose own
// failures (a file already gone) are not the reason a build failed.
struct SavedError {
  int code;
};
SavedError SaveError();
void RestoreError(SavedError saved);

// Creates a fresh file beside destPath: its drive and folder, "ZIP" plus five
// digits, and ext. It never replaces a file (create-new, with other digits
// when the name is taken). path (kPathSize) receives its name, *out its
// handle. 1, or 0 with nothing created (the last error says why).
int CreateTemporaryBeside(const char* destPath, const char* ext, char* path,
                          plat::FileHandle* out);
// Tracks path, a temporary that another party will create (the archive
// step's output). 1, or 0 when it cannot be tracked (path too long, table full).
int TrackTemporary(const char* path);
// path became a finished output (or was never made): forgets it.
void ForgetTemporary(const char* path);
// Deletes the tracked temporary path, if it is there, and forgets it; a path
// not tracked is left alone. The last error stays as it was.
void DiscardTemporary(const char* path);
// Deletes and forgets every temporary still tracked; the last error stays.
void DiscardAllTemporaries();
