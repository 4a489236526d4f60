// Random bytes into the scene readers, as `ostrel-host load` hands them any
// file: the strict parser accepts exactly what encodes back to the same bytes,
// and refuses the rest with a message; the lenient reader a plug-in sees never
// crashes; tokens print as printable ASCII only.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testhost/hosts/scene_data.h"

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const testhost::SceneBytes bytes(data, data + size);
    for (const testhost::SceneBlock &block : testhost::decodeScene(bytes)) {
        for (const char c : testhost::printableToken(block.token)) {
            if (c < 0x20 || c > 0x7E) fail("a token prints a byte that is not printable ASCII");
        }
    }
    std::vector<testhost::SceneBlock> blocks;
    std::string error;
    if (!testhost::parseScene(bytes, &blocks, &error)) {
        if (error.empty()) fail("a refused scene without a message");
        return 0;
    }
    if (blocks.empty() || blocks.size() > testhost::MaxSceneBlocks)
        fail("an accepted scene of impossible length");
    if (testhost::encodeScene(blocks) != bytes)
        fail("an accepted scene does not encode back to its bytes");
    return 0;
}
