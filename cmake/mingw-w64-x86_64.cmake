# Cross-builds for 64-bit Windows with Debian's mingw-w64 (x86_64-w64-mingw32),
# statically linked so that the .exe needs no DLL beside it, and runs the test
# programs under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix-thread variant of the compilers is used: with GCC 12 only it has
# std::thread, std::mutex, std::condition_variable and std::call_once (the
# win32 variant lacks them), and statically linked it costs no DLL
# (winpthreads goes into the .exe). Code without threads builds the same
# either way; the plain x86_64-w64-mingw32-g++ name is whichever variant
# update-alternatives points at, so it is not relied on.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)

find_program(MINGW_CXX NAMES ${MINGW_TRIPLET}-g++-posix ${MINGW_TRIPLET}-g++ REQUIRED)
find_program(MINGW_CC NAMES ${MINGW_TRIPLET}-gcc-posix ${MINGW_TRIPLET}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${MINGW_CXX})
set(CMAKE_C_COMPILER ${MINGW_CC})
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)
find_program(CMAKE_AR NAMES ${MINGW_TRIPLET}-gcc-ar-posix ${MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${MINGW_TRIPLET}-gcc-ranlib-posix ${MINGW_TRIPLET}-ranlib)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLL beside the .exe: libgcc, libstdc++ and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# CTest, and gtest_discover_tests at build time, run test programs through
# wine-run in the build folder: wine with its prefix (its C: drive and
# registry) in the build folder (or where WINEPREFIX said at configure time),
# no debug chatter unless WINEDEBUG says otherwise, and no offer to install
# Mono or Gecko should it make the prefix.
# scripts/build-windows.sh makes the prefix beforehand, so that parallel tests
# do not race to create it.
#
# The first wine process of a session starts wine's helper processes
# (services.exe, winedevice.exe, ...), which inherit its standard output and
# stay about 2.5 s after the last program ends. CTest and execute_process wait
# for that pipe to close, so every test would take 2.5 s. Hence wine-run first
# starts the session with its output elsewhere (a no-op when one runs already:
# about 0.1 s), then runs the program.
find_program(WINE_PROGRAM NAMES wine wine64 REQUIRED)
if(DEFINED ENV{WINEPREFIX})
  set(_wineprefix "$ENV{WINEPREFIX}")
else()
  set(_wineprefix "${CMAKE_BINARY_DIR}/wineprefix")
endif()
set(WINEPREFIX_FOR_TESTS "${_wineprefix}" CACHE PATH "WINEPREFIX under which tests run")
set(WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
file(WRITE "${WINE_RUN}" "#!/bin/sh
# Runs a Windows program under wine: wine-run PROGRAM.exe [ARGUMENTS...]
WINEPREFIX='${WINEPREFIX_FOR_TESTS}'
: \"\${WINEDEBUG:=-all}\"
: \"\${WINEDLLOVERRIDES:=mscoree,mshtml=;winemenubuilder.exe=d}\"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
'${WINE_PROGRAM}' cmd /c exit </dev/null >/dev/null 2>&1 || true
exec '${WINE_PROGRAM}' \"$@\"
")
file(CHMOD "${WINE_RUN}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE_RUN}")
