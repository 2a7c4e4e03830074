# The layers are the include paths (rn52_expose): a source sees only the folders
# of the libraries its target links, so an include across the layers, or of Qt
# below ui/, does not compile. What an include path cannot say is checked here:
# in the libraries only the serial port's source includes termios (rn52ctl's
# terminal may).
#
#   cmake -DROOT=<source dir> -P CheckTermios.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P CheckTermios.cmake")
endif()

set(violations "")
foreach(layer model cmdline link sim document device print)
    file(GLOB_RECURSE sources "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
    foreach(src IN LISTS sources)
        file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<termios\\.h>")
        file(RELATIVE_PATH rel "${ROOT}" "${src}")
        if(lines AND NOT rel STREQUAL "link/PosixSerialPort.cpp")
            string(APPEND violations "\n  ${rel}")
        endif()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "only the serial port includes <termios.h>:${violations}")
endif()
message(STATUS "termios: only in the serial port")
