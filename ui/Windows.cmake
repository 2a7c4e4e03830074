# How the window builds for Windows: with a Qt 6 for Windows (the mingw-w64
# or MSVC kit of Qt's installer, given as CMAKE_PREFIX_PATH) the same tree
# builds cfgrn52.exe as a window program without a console, with the
# program's icon in its resources, and installs a folder that runs on its
# own: the program, rn52ctl.exe, the manual beside them (where the program
# looks for it) and the Qt libraries and plugins windeployqt adds. Not built
# by the cross build of this tree (cmake/Windows.cmake), which has no Qt.
enable_language(RC)
set_target_properties(cfgrn52 PROPERTIES WIN32_EXECUTABLE ON)

# The icon, made from the PNG sizes Windows shows.
find_program(RN52_MAGICK NAMES magick convert REQUIRED)
set(rn52_ico ${CMAKE_CURRENT_BINARY_DIR}/cfgrn52.ico)
add_custom_command(OUTPUT ${rn52_ico}
    COMMAND ${RN52_MAGICK} ${RES_DIR}/icons/cfgrn52-16.png ${RES_DIR}/icons/cfgrn52-24.png
            ${RES_DIR}/icons/cfgrn52-32.png ${RES_DIR}/icons/cfgrn52-48.png
            ${RES_DIR}/icons/cfgrn52-256.png ${rn52_ico}
    DEPENDS ${RES_DIR}/icons/cfgrn52-16.png ${RES_DIR}/icons/cfgrn52-256.png)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cfgrn52.rc "1 ICON \"${rn52_ico}\"\n")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/cfgrn52.rc PROPERTIES OBJECT_DEPENDS ${rn52_ico})
target_sources(cfgrn52 PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/cfgrn52.rc)

# One folder: programs and manual at its top, as the build folder has them.
install(TARGETS cfgrn52 RUNTIME DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/help/ DESTINATION .)
qt_generate_deploy_app_script(TARGET cfgrn52 OUTPUT_SCRIPT rn52_deploy NO_UNSUPPORTED_PLATFORM_ERROR)
install(SCRIPT ${rn52_deploy})
