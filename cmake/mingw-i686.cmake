# mingw-w64 for i686 Windows.
set(mingw_arch i686)
# IEEE double arithmetic identical to the 64-bit build (SSE2, not x87), and no
# assumption beyond the 4-byte stack alignment a 32-bit host guarantees on entry.
set(mingw_arch_flags "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
