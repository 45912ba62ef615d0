# What both Windows cross builds share; the toolchain files set PROBE_MINGW_TRIPLET first.
# The win32 threading variant: the program uses no threads, and it links statically without
# winpthread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_CXX_COMPILER ${PROBE_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${PROBE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PROBE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
