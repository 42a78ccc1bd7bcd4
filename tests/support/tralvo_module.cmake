# tralvo_module_definitions(target): what a test needs to load a copy of the
# library built here. The platform choice lives in the build, not the tests:
# the modules' file names, how the two entries are found (ELF names on POSIX,
# ordinals 1 and 2 on Windows) and their calling convention.
function(tralvo_module_definitions target)
  target_compile_definitions(${target} PRIVATE
    TRALVO_LIB_FILE="$<TARGET_FILE_NAME:Tralvo32>"
    TRALVO_PLATFORM_FILE="$<TARGET_FILE_NAME:platform>"
    TRALVO_PACK_FILE="$<TARGET_FILE_NAME:pack>"
    # TRALVO_CALL as the library's build sets it (empty on POSIX).
    $<TARGET_PROPERTY:Tralvo32,INTERFACE_COMPILE_DEFINITIONS>)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE
      TRALVO_MAKEEXE32_ORDINAL=1 TRALVO_MAKEEXE_ORDINAL=2
      TRALVO_MAKEEXE32_NAME="" TRALVO_MAKEEXE_NAME=""
      # std::system gives the program's exit code as it is.
      TRALVO_SYSTEM_STATUS_SHIFT=0
      # The desktop's default application is always there: no way to start a stub without it.
      TRALVO_NO_DESKTOP_PREFIX=""
      # The system's codes for a full volume and a failed device write
      # (ERROR_DISK_FULL, ERROR_IO_DEVICE), for faults put in through the table.
      TRALVO_NO_SPACE_CODE=112 TRALVO_IO_CODE=1117)
  else()
    target_compile_definitions(${target} PRIVATE
      TRALVO_MAKEEXE32_ORDINAL=0 TRALVO_MAKEEXE_ORDINAL=0
      TRALVO_MAKEEXE32_NAME="_Z9MakeEXE32Pcii" TRALVO_MAKEEXE_NAME="_Z7MakeEXEPc"
      # std::system gives a wait status: the exit code sits in bits 8-15.
      TRALVO_SYSTEM_STATUS_SHIFT=8
      # A program started under this prefix finds no desktop to open documents with.
      TRALVO_NO_DESKTOP_PREFIX="env -u DISPLAY -u WAYLAND_DISPLAY"
      # errno's codes for a full volume and an I/O error (<cerrno>).
      TRALVO_NO_SPACE_CODE=ENOSPC TRALVO_IO_CODE=EIO)
  endif()
endfunction()
