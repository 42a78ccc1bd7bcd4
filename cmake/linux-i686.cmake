# 32-bit build on a 64-bit Linux host (gcc -m32, Debian's multilib packages).
# 64-bit file offsets everywhere: sizes and positions past 2 GiB must work
# in every target, as they do on the 64-bit build.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Look for 32-bit libraries (zlib) in /usr/lib32, never in the 64-bit folders.
set(CMAKE_LIBRARY_PATH /usr/lib32)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
