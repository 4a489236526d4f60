// Random bytes into the PE reader, as `ostrel-host inspect` hands it any file:
// it must answer with facts or a message, never crash, and never allocate
// more than a plug-in could need (libFuzzer's -malloc_limit_mb and
// -rss_limit_mb turn a blow-up into a finding).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testhost/plugin/pe_file.h"
#include "testhost/plugin/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    testhost::PeFacts facts;
    std::string error;
    if (!testhost::readPe(bytes, &facts, &error)) {
        if (error.empty()) {
            std::fprintf(stderr, "oracle: a refused file without a message\n");
            std::abort();
        }
        return 0;
    }
    if (facts.importFunctions.size() != facts.importDlls.size()) {
        std::fprintf(stderr, "oracle: import functions not listed per imported DLL\n");
        std::abort();
    }
    testhost::VersionResource version;
    if (!testhost::readVersionResource(bytes, facts, &version, &error) && error.empty()) {
        std::fprintf(stderr, "oracle: a refused version resource without a message\n");
        std::abort();
    }
    return 0;
}
