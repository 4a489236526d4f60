// How much memory the process holds of its own, as the system counts it: for
// the check that a plug-in's cycles of creating and destroying instances, and
// of saving and loading, leave the process the size it was. The system's own
// figure sees every kind of allocation the plug-in may make (its C runtime's
// heap, another heap, pages of its own), which no allocator's statistics do.
#pragma once

#include <cstdint>

namespace testhost {

// The process's private memory in bytes; 0 when the system will not say.
uint64_t privateMemoryBytes();

// What privateMemoryBytes measures here, in words, for the messages.
extern const char PrivateMemoryName[];

}  // namespace testhost
