#include <unistd.h>

#include <cstdio>

#include "tests/process_memory.h"

namespace testhost {

const char PrivateMemoryName[] = "data and stack pages (/proc/self/statm)";

// The sixth figure of /proc/self/statm, in pages: the writable private
// mappings (the heap, anonymous mappings) and the stack, whether or not they
// have been touched yet.
uint64_t privateMemoryBytes() {
    std::FILE *file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long long pages[6] = {};
    const int read = std::fscanf(file, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2],
                                 &pages[3], &pages[4], &pages[5]);
    std::fclose(file);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (read != 6 || pageBytes <= 0) return 0;
    return pages[5] * static_cast<uint64_t>(pageBytes);
}

}  // namespace testhost
