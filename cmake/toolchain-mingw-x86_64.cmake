# Cross build for Windows on x86-64 (run here under wine64), with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(PROBE_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
