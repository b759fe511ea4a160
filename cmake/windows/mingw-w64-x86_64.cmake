# 64-bit Windows: see mingw-w64.cmake.
set(TELLAVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(TELLAVO_MINGW_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
