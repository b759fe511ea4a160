# The cross toolchain for Windows: Debian's mingw-w64 GCC (posix threads) and
# Qt for Windows. Included by mingw-w64-i686.cmake and mingw-w64-x86_64.cmake,
# which set TELLAVO_MINGW_TRIPLE first.
#
# Qt comes from TELLAVO_QT_WINDOWS_DIR when that is given (a Qt 6 built for
# this triple: its bin/, lib/cmake/, plugins/), otherwise from the archive
# qt-6.4.2-mingw-w64-<arch>.tar.xz in TELLAVO_QT_WINDOWS_ARCHIVES (by default
# ../shared/qt-windows beside the source), unpacked once into the build tree.
# README.md says how to build that Qt where the archives are absent.
set(CMAKE_SYSTEM_NAME Windows)
# Kept in the cache for scripts/wine-run and scripts/package-windows.
set(TELLAVO_MINGW_ARCH ${TELLAVO_MINGW_ARCH} CACHE INTERNAL "The Windows build's processor")
set(CMAKE_SYSTEM_PROCESSOR ${TELLAVO_MINGW_ARCH})
set(CMAKE_C_COMPILER ${TELLAVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TELLAVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TELLAVO_MINGW_TRIPLE}-windres)

# try_compile projects see these as well (they need no Qt).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TELLAVO_QT_WINDOWS_DIR)

if(NOT TELLAVO_QT_WINDOWS_DIR AND NOT CMAKE_SOURCE_DIR MATCHES "/CMakeFiles/")
  set(_tellavo_qt_name qt-6.4.2-mingw-w64-${TELLAVO_MINGW_ARCH})
  get_filename_component(_tellavo_archives "${CMAKE_CURRENT_LIST_DIR}/../../../shared/qt-windows"
    ABSOLUTE)
  set(TELLAVO_QT_WINDOWS_ARCHIVES "${_tellavo_archives}" CACHE PATH
    "The folder of the Qt for Windows archives (qt-6.4.2-mingw-w64-<arch>.tar.xz)")
  set(_tellavo_archive "${TELLAVO_QT_WINDOWS_ARCHIVES}/${_tellavo_qt_name}.tar.xz")
  set(_tellavo_unpacked "${CMAKE_BINARY_DIR}/qt-windows")
  if(NOT EXISTS "${_tellavo_unpacked}/${_tellavo_qt_name}/lib/cmake/Qt6/Qt6Config.cmake")
    if(NOT EXISTS "${_tellavo_archive}")
      message(FATAL_ERROR "No Qt for Windows: ${_tellavo_archive} is missing. Give an unpacked "
        "Qt 6 for ${TELLAVO_MINGW_TRIPLE} with -DTELLAVO_QT_WINDOWS_DIR=... (README.md says how "
        "to build one).")
    endif()
    message(STATUS "Unpacking ${_tellavo_archive} into ${_tellavo_unpacked}")
    file(REMOVE_RECURSE "${_tellavo_unpacked}")
    file(MAKE_DIRECTORY "${_tellavo_unpacked}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${_tellavo_archive}"
      WORKING_DIRECTORY "${_tellavo_unpacked}" RESULT_VARIABLE _tellavo_rc)
    if(NOT _tellavo_rc EQUAL 0)
      message(FATAL_ERROR "Cannot unpack ${_tellavo_archive}: ${_tellavo_rc}")
    endif()
  endif()
  set(TELLAVO_QT_WINDOWS_DIR "${_tellavo_unpacked}/${_tellavo_qt_name}" CACHE PATH
    "Qt 6 built for Windows with this toolchain (empty: unpack the shared archive)" FORCE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TELLAVO_MINGW_TRIPLE})
if(TELLAVO_QT_WINDOWS_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH "${TELLAVO_QT_WINDOWS_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's moc, rcc and uic are the host's (qt6-base-dev-tools, the same 6.4.2).
set(QT_HOST_PATH /usr CACHE PATH "The host Qt whose tools the cross build uses")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
  "The host Qt's CMake packages")
