# 32-bit Windows (the build that is shipped): see mingw-w64.cmake.
set(TELLAVO_MINGW_TRIPLE i686-w64-mingw32)
set(TELLAVO_MINGW_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
