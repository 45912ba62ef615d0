# Cross build for Windows on 32-bit x86 (the product), with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PROBE_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
