# Cross build of the Windows programs with Debian's mingw-w64 (64-bit, POSIX
# threads variant). Programs run on Linux through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked statically, so it needs no run-time DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The OpenMP run-time too: left to itself, find_package(OpenMP) takes the
# import library of libgomp-1.dll.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a OUTPUT_VARIABLE orva_static_gomp
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(IS_ABSOLUTE "${orva_static_gomp}" AND EXISTS "${orva_static_gomp}")
  set(OpenMP_gomp_LIBRARY "${orva_static_gomp}" CACHE FILEPATH "The static OpenMP run-time")
endif()

# ctest runs the .exe files through Wine, by a script that starts a program
# again when Wine failed to start it at all.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/frontend/wine/wine-run.sh)
