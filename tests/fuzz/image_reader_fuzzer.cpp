// Random bytes into the image readers (PNG through stb, PFM), as `ostrel-host
// render` reads --input, --gamma-image and --reference: an image of a size
// the tool accepts, or a message; no crash, and no allocation beyond what the
// largest accepted image needs (-malloc_limit_mb, -rss_limit_mb).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testhost/images/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    testhost::Image image;
    std::string error;
    if (!testhost::decodeImage("input", bytes, &image, &error)) {
        if (error.rfind("input: ", 0) != 0) {
            std::fprintf(stderr, "oracle: a refusal that does not name the file: %s\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (image.width <= 0 || image.height <= 0 || pixels > testhost::MaxImagePixels ||
        image.values.size() != pixels * 3) {
        std::fprintf(stderr, "oracle: an image of an impossible size\n");
        std::abort();
    }
    return 0;
}
