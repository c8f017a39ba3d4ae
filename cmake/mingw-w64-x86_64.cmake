# Cross build of the Windows programs with mingw-w64 (64-bit, posix threads
# variant, as Debian's g++-mingw-w64-x86-64-posix installs it). The programs
# and tests are linked statically, so a bare .exe runs on any Windows and
# under Wine without a DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(USERKIT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${USERKIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${USERKIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${USERKIT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${USERKIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# -O2 rather than -O3 for Release: at -O3, GCC 12 raises a false -Wrestrict
# inside libstdc++'s string concatenation (GCC bug 105329), which -Werror
# would turn into a failed build.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING
    "Flags for the Release build of the Windows programs")

# ctest runs the test programs through Wine.
find_program(USERKIT_WINE NAMES wine wine64 wine-stable)
if(USERKIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${USERKIT_WINE})
endif()
