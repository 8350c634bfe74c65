# The console's Windows package (cross-built with mingw-w64; tools/windows.sh does it all): a
# folder that runs where it is unpacked, as a .zip and as an NSIS installer (*-setup.exe).
# Everything lies at the folder's top, as a Windows program's folder does: vorn-comm-test.exe
# (the window's CMakeLists installs it into CMAKE_INSTALL_BINDIR, "." here), the DLLs it loads
# (Qt's and the compiler's runtime, found from its imports), the platform and style plugins in
# the folders Qt looks for them beside the program, the Wireshark dissector, the README and the
# licences (Qt's LGPL texts beside Qt's DLLs). The English translation is inside the program.
include_guard(GLOBAL)

# Qt loads these at run time, so no import names them: the window cannot open without the
# platform plugin, and the style plugin gives the window the Windows look.
set(VORN_QT_PLUGINS Qt6::QWindowsIntegrationPlugin platforms Qt6::QWindowsVistaStylePlugin styles)
while(VORN_QT_PLUGINS)
  list(POP_FRONT VORN_QT_PLUGINS plugin folder)
  if(NOT TARGET ${plugin})
    message(FATAL_ERROR "Qt for Windows has no ${plugin}: the package needs it")
  endif()
  install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${folder})
  list(APPEND VORN_PLUGIN_FILES $<TARGET_FILE:${plugin}>)
endwhile()

# The DLLs the program and its plugins import (runtime-dlls.cmake reads them from the files):
# Qt's and the compiler's runtime, from the folders below; every other import is Windows' own.
get_target_property(VORN_QT_CORE_DLL Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT VORN_QT_CORE_DLL)
  get_target_property(VORN_QT_CORE_DLL Qt6::Core IMPORTED_LOCATION)
endif()
cmake_path(GET VORN_QT_CORE_DLL PARENT_PATH VORN_QT_BIN)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE VORN_LIBSTDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE VORN_WINPTHREAD OUTPUT_STRIP_TRAILING_WHITESPACE)
cmake_path(GET VORN_LIBSTDCXX PARENT_PATH VORN_GCC_RUNTIME)
cmake_path(GET VORN_WINPTHREAD PARENT_PATH VORN_MINGW_RUNTIME)
find_program(VORN_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
find_program(VORN_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
set(VORN_PROGRAM_FILES $<TARGET_FILE:vorn-comm-test>)
if(TARGET vorn-terminal)
  list(APPEND VORN_PROGRAM_FILES $<TARGET_FILE:vorn-terminal>)
endif()
install(CODE "
  set(VORN_BINARIES \"$<JOIN:${VORN_PROGRAM_FILES},\" \">\" \"$<JOIN:${VORN_PLUGIN_FILES},\" \">\")
  set(VORN_DLL_FOLDERS \"${VORN_QT_BIN}\" \"${VORN_GCC_RUNTIME}\" \"${VORN_MINGW_RUNTIME}\")
  set(VORN_OBJDUMP \"${VORN_OBJDUMP}\")
  set(VORN_STRIP \"${VORN_STRIP}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/runtime-dlls.cmake\")
")
# The licences: the compiler's runtime (GCC's runtime library exception, winpthreads) and Qt's
# (LGPL-3 or GPL-2; the LGPL-3 text builds on the GPL-3's), as Debian's packages carry them.
set(VORN_NOTICES
    /usr/share/doc/libqt6core6/copyright Qt-copyright.txt
    /usr/share/common-licenses/LGPL-3 LGPL-3.0.txt
    /usr/share/common-licenses/GPL-3 GPL-3.0.txt
    /usr/share/common-licenses/GPL-2 GPL-2.0.txt
    /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime-copyright.txt
    /usr/share/doc/mingw-w64-common/copyright mingw-w64-copyright.txt)
while(VORN_NOTICES)
  list(POP_FRONT VORN_NOTICES source name)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing (tools/windows.sh installs its package)")
  endif()
  install(FILES ${source} DESTINATION . RENAME ${name})
endwhile()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

# The zip and the installer, from the same install rules. The installer is 64-bit (amd64 stubs,
# Unicode), puts the program at the top of the folder /D= names (default: Program Files\Vorn Comm
# Test), adds a Start menu entry and an uninstaller, and installs silently with /S.
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME vorn-comm-test)
set(CPACK_PACKAGE_VENDOR "Vorn Comm Test maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test console for the TCP link protocol of door-controller terminals")
set(CPACK_PACKAGE_FILE_NAME vorn-comm-test-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vorn Comm Test")
set(CPACK_PACKAGE_EXECUTABLES vorn-comm-test "Vorn Comm Test")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME vorn-comm-test.exe)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "Vorn Comm Test ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "Vorn Comm Test")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_DEFINES "Unicode true\nTarget amd64-unicode")
# The zip's top folder and the installer's name (-setup.exe) are set per generator.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-per-generator.cmake)
set(CPACK_STRIP_FILES ON)
include(CPack)
