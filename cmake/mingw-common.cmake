# Included by mingw-i686.cmake and mingw-x86_64.cmake, which set mingw_arch
# and, where the architecture needs them, mingw_arch_flags.
# Cross-compiles a Windows build with mingw-w64's posix-thread compilers
# (GoogleTest needs std::mutex, which the win32-thread ones lack). Programs
# built here run under Wine, for tests and for the test host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${mingw_arch})

set(CMAKE_C_COMPILER ${mingw_arch}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_arch}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_arch}-w64-mingw32-windres)

set(CMAKE_C_FLAGS_INIT "${mingw_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${mingw_arch_flags}")
# No MinGW runtime DLL on the artist's machine, nor on Wine's path for the
# tests: every program and plug-in links the compiler's runtime (libgcc,
# libstdc++, winpthread) and imports only KERNEL32 and msvcrt.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# The flags above only seed a new tree's cache. A tree whose cache lacks them
# (configured before they lived here, or given flags of its own) would build
# other files, silently: refuse it.
# A plug-in linked without -static needs the compiler's runtime DLL
# (libgcc_s_dw2-1.dll), which no Windows has.
if(DEFINED CACHE{CMAKE_EXE_LINKER_FLAGS})
  set(cached_flags " $CACHE{CMAKE_CXX_FLAGS} ")
  set(not_static)
  foreach(flags IN ITEMS CMAKE_EXE_LINKER_FLAGS CMAKE_MODULE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS)
    if(DEFINED CACHE{${flags}} AND NOT " $CACHE{${flags}} " MATCHES " -static ")
      list(APPEND not_static ${flags})
    endif()
  endforeach()
  if((mingw_arch_flags AND NOT cached_flags MATCHES " ${mingw_arch_flags} ") OR not_static)
    string(REPLACE ";" ", " not_static "${not_static}")
    message(FATAL_ERROR "This tree's cache lacks the toolchain's flags: CMAKE_CXX_FLAGS needs "
      "'${mingw_arch_flags}', the linker flags '-static' (lacking in: ${not_static}). Configure it "
      "afresh (cmake --fresh --preset NAME) and add any flags of your own to these.")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_arch}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
