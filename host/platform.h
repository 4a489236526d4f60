// Platform macros for everything the host calls or reads.
#pragma once

// Every function that crosses the host boundary uses the platform's default C
// calling convention. On 32-bit Windows that is cdecl (the caller pops the
// arguments); a host built with another default must still find cdecl here.
#if defined(_WIN32) && !defined(_WIN64)
#define OSTREL_CALL __cdecl
#else
#define OSTREL_CALL
#endif

// The one exported symbol. On Windows the .def file exports it; on other
// platforms the build hides everything else and a version script backs that up.
#if defined(_WIN32)
#define OSTREL_EXPORT
#else
#define OSTREL_EXPORT __attribute__((visibility("default")))
#endif
