# Reads the includes of every source folder and fails on one that reaches a
# layer it must not depend on: model <- link <- device; model <- document,
# print; sim on model, the port interface and the option reader only; ui and
# cli on top. Nothing below ui/ includes Qt, and in the libraries only the
# serial port's source includes termios (rn52ctl's terminal may).
#
#   cmake -DROOT=<source dir> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P CheckLayers.cmake")
endif()

# Per folder: the project folders (or single headers) its includes may name.
set(ALLOWED_model    model)
set(ALLOWED_cmdline  cmdline)
set(ALLOWED_link     link model)
set(ALLOWED_sim      sim model cmdline link/Port.h)
set(ALLOWED_document document model)
set(ALLOWED_device   device link model)
set(ALLOWED_print    print model)
set(ALLOWED_cli      cli cmdline device document link model)
set(ALLOWED_res      res model)
set(ALLOWED_ui       ui res device document link model print sim)
set(TOOLKIT_FREE model cmdline link sim document device print cli)
set(LIBRARIES model cmdline link sim document device print)
set(PROJECT_FOLDERS model cmdline link sim document device print cli res ui tests)

set(violations "")
foreach(layer model cmdline link sim document device print cli res ui)
    file(GLOB_RECURSE sources "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
    foreach(src IN LISTS sources)
        file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include")
        file(RELATIVE_PATH rel "${ROOT}" "${src}")
        foreach(line IN LISTS lines)
            if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
                set(header "${CMAKE_MATCH_1}")
                if(NOT header MATCHES "^([a-z_]+)/")
                    continue() # beside the source, as in a generated file
                endif()
                set(folder "${CMAKE_MATCH_1}")
                if(NOT folder IN_LIST PROJECT_FOLDERS)
                    continue()
                endif()
                if(NOT folder IN_LIST ALLOWED_${layer} AND NOT header IN_LIST ALLOWED_${layer})
                    string(APPEND violations "\n  ${rel}: ${layer}/ must not include \"${header}\"")
                endif()
            elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
                set(header "${CMAKE_MATCH_1}")
                if(layer IN_LIST TOOLKIT_FREE AND header MATCHES "^(Q|qt)")
                    string(APPEND violations "\n  ${rel}: ${layer}/ must not include Qt <${header}>")
                endif()
                if(layer IN_LIST LIBRARIES AND header STREQUAL "termios.h"
                   AND NOT rel STREQUAL "link/PosixSerialPort.cpp")
                    string(APPEND violations "\n  ${rel}: only the serial port includes <termios.h>")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "includes across the layers:${violations}")
endif()
message(STATUS "layers: every include points down")
