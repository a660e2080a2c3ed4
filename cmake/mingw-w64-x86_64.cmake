# Cross toolchain for 64-bit Windows with Debian's MinGW-w64 (the posix-threads
# compilers: std::thread and std::filesystem need them). Used by the `windows`
# preset and by scripts/windows/deps.sh for every library it builds, so the
# program and its dependencies agree on one compiler and one runtime.
#
# VAVUR_WINDOWS_PREFIX (cache variable or environment) names the folder the
# dependencies were installed into; the program's build searches it, and never
# the host's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(NOT VAVUR_WINDOWS_PREFIX AND DEFINED ENV{VAVUR_WINDOWS_PREFIX})
  set(VAVUR_WINDOWS_PREFIX "$ENV{VAVUR_WINDOWS_PREFIX}")
endif()
set(VAVUR_WINDOWS_PREFIX "${VAVUR_WINDOWS_PREFIX}" CACHE PATH "Folder of the Windows dependencies")
# try_compile projects see the toolchain again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VAVUR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(VAVUR_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VAVUR_WINDOWS_PREFIX}")
endif()
# Programs (rcc, moc, the compilers) come from the host; libraries, headers and
# package files only from the Windows folders.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(NOT CMAKE_FIND_ROOT_PATH_MODE_PACKAGE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
