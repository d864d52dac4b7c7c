# Cross build for 32-bit Windows with mingw-w64 (i686, POSIX threads), the
# programs run under wine. Packages: g++-mingw-w64-i686, mingw-w64, wine32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VDL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VDL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VDL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VDL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VDL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread go into every module, so that the
# DLLs and the test programs need only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest (and GoogleTest's discovery) start the programs through wine, with
# wine's own messages silenced.
find_program(VDL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${VDL_WINE})
