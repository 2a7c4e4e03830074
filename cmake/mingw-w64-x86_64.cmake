# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, for
# std::thread), tests run under Wine:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RN52_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RN52_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RN52_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${RN52_MINGW}-windres)

# Libraries and headers of the target only; the build's tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RN52_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config finds the target's libraries only (Debian has no libmosquitto
# for mingw-w64: rn52ctl.exe goes without MQTT).
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the test programs through Wine.
find_program(RN52_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(RN52_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RN52_WINE})
endif()
