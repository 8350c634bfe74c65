# Installs the DLLs a Windows program and its plugins import from outside Windows itself, and
# theirs in turn, at the install prefix's top (run at install time, from CMakeLists.txt here).
# In: VORN_BINARIES (the program and its plugins), VORN_DLL_FOLDERS (where such DLLs are: Qt's
# bin, libpcap's, the compiler's runtime), VORN_OBJDUMP and VORN_STRIP (the cross binutils' objdump and strip;
# every DLL of the package is stripped).
# Imports are matched to files without regard to case, as Windows does (the import tables say
# "QT6CORE.dll" or "Qt6Core.dll" as their linker wrote them); an import found in none of the
# folders is Windows' own (KERNEL32, WS2_32, ...), except a Qt or compiler runtime one, which
# fails the install: the package would not start.
cmake_policy(VERSION 3.25)
set(available)
foreach(folder IN LISTS VORN_DLL_FOLDERS)
  file(GLOB dlls ${folder}/*.dll)
  foreach(dll IN LISTS dlls)
    cmake_path(GET dll FILENAME name)
    string(TOLOWER "${name}" key)
    if(NOT DEFINED path_of_${key})
      set(path_of_${key} ${dll})
    endif()
  endforeach()
endforeach()

set(pending ${VORN_BINARIES})
set(seen)
set(install)
while(pending)
  list(POP_FRONT pending binary)
  execute_process(COMMAND ${VORN_OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump cannot read ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    if(key IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${key})
    if(DEFINED path_of_${key})
      list(APPEND install ${path_of_${key}})
      list(APPEND pending ${path_of_${key}})
    elseif(key MATCHES "^(qt6|libstdc|libgcc|libwinpthread|wpcap|pcap)")
      message(FATAL_ERROR "${binary} imports ${name}, found in none of: ${VORN_DLL_FOLDERS}")
    endif()
  endforeach()
endwhile()
file(INSTALL ${install} DESTINATION ${CMAKE_INSTALL_PREFIX})

# Qt's DLLs come with their symbols (half their size); the package needs none of them.
if(VORN_STRIP)
  file(GLOB_RECURSE installed ${CMAKE_INSTALL_PREFIX}/*.dll)
  foreach(dll IN LISTS installed)
    execute_process(COMMAND ${VORN_STRIP} --strip-unneeded ${dll} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
