# What the tree builds for Windows (included from the root CMakeLists.txt
# instead of its own list of folders): the model, link, document and device
# libraries, rn52ctl.exe, rn52sim.exe (TCP listeners only) and the tests that
# need no pseudo-terminal. The window's build is described in ui/Windows.cmake;
# print/ is not built here, as only the window uses it.

# Windows 10 and later (WSAPoll, the keep-alive socket options); no min/max
# macros from windows.h; localtime_r and gmtime_r from mingw-w64's time.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                        _POSIX_THREAD_SAFE_FUNCTIONS)
# One .exe to copy, without the compiler's runtime DLLs beside it.
add_link_options(-static)

# CLI11, nlohmann-json and toml11 are header-only: the host's headers, alone on the
# include path (the host's /usr/include must not be, its C library would come
# with it).
set(rn52_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${rn52_host_headers}/include ${rn52_host_headers}/cmake)
foreach(dir CLI nlohmann toml toml.hpp)
    if(NOT EXISTS /usr/include/${dir})
        message(FATAL_ERROR "/usr/include/${dir} missing (libcli11-dev, nlohmann-json3-dev, libtoml11-dev)")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${rn52_host_headers}/include/${dir} SYMBOLIC)
endforeach()
foreach(name CLI11 nlohmann_json toml11)
    file(WRITE ${rn52_host_headers}/cmake/${name}Config.cmake
         "if(NOT TARGET ${name}::${name})\n"
         "    add_library(${name}::${name} INTERFACE IMPORTED)\n"
         "    set_target_properties(${name}::${name} PROPERTIES\n"
         "        INTERFACE_INCLUDE_DIRECTORIES ${rn52_host_headers}/include)\n"
         "endif()\n")
    file(WRITE ${rn52_host_headers}/cmake/${name}ConfigVersion.cmake
         "set(PACKAGE_VERSION 3.99)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
    set(${name}_DIR ${rn52_host_headers}/cmake CACHE PATH "" FORCE)
endforeach()

add_subdirectory(model)
add_subdirectory(cmdline)
add_subdirectory(link)
add_subdirectory(sim)
add_subdirectory(document)
add_subdirectory(device)
add_subdirectory(cli)
if(RN52_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
