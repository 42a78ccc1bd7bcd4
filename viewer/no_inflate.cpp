// Windows stubs only: stand-ins for the few zlib calls of pack's reader. The
// stubs never read an entry's data (unpack.dll checks and extracts), but the
// Windows linker keeps every function that has unwind information once its
// file is in, and the reader's file is (for its directory): these keep zlib
// itself out of the stub. Reaching one is a fault of this build.
#include <zlib.h>

#include <cstdlib>

extern "C" {
int inflateInit2_(z_streamp, int, const char*, int) { std::abort(); }
int inflate(z_streamp, int) { std::abort(); }
int inflateEnd(z_streamp) { std::abort(); }
uLong crc32(uLong, const Bytef*, uInt) { std::abort(); }
}
