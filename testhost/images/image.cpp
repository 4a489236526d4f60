#include "testhost/images/image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "testhost/images/ulp.h"

namespace testhost {
namespace {

// Large enough for a preview, small enough that a 32-bit process holds the
// input, the result and the sheet at once.
constexpr int MaxSide = 1 << 14;

bool validSize(long width, long height) {
    return width > 0 && height > 0 && width <= MaxSide && height <= MaxSide &&
           static_cast<size_t>(width) * static_cast<size_t>(height) <= MaxImagePixels;
}

bool endsWith(const std::string &text, const char *suffix) {
    const size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[text.size() - length + i];
        if (static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
    }
    return true;
}

bool readFile(const std::string &path, std::vector<unsigned char> *bytes, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::string &path, const void *data, size_t size, std::string *error) {
    FILE *file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(data, 1, size, file) == size;
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

// --- PNG, through stb --------------------------------------------------------

bool readPng(const std::string &path, const std::vector<unsigned char> &bytes, Image *image,
             std::string *error) {
    const int size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    const bool sixteen = stbi_is_16_bit_from_memory(bytes.data(), size) != 0;
    void *pixels = sixteen ? static_cast<void *>(stbi_load_16_from_memory(bytes.data(), size, &width,
                                                                          &height, &channels, 3))
                           : static_cast<void *>(stbi_load_from_memory(bytes.data(), size, &width,
                                                                       &height, &channels, 3));
    if (pixels == nullptr) {
        *error = path + ": " + stbi_failure_reason();
        return false;
    }
    if (!validSize(width, height)) {
        stbi_image_free(pixels);
        *error = path + ": image too large";
        return false;
    }
    *image = makeImage(width, height);
    const size_t count = image->values.size();
    if (sixteen) {
        const auto *codes = static_cast<const uint16_t *>(pixels);
        for (size_t i = 0; i < count; ++i) image->values[i] = static_cast<float>(codes[i] / 65535.0);
    } else {
        const auto *codes = static_cast<const unsigned char *>(pixels);
        for (size_t i = 0; i < count; ++i) image->values[i] = static_cast<float>(codes[i] / 255.0);
    }
    stbi_image_free(pixels);
    return true;
}

void appendBytes(void *context, void *data, int size) {
    auto *out = static_cast<std::vector<unsigned char> *>(context);
    const auto *bytes = static_cast<const unsigned char *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool writePng(const std::string &path, const Image &image, std::string *error) {
    std::vector<unsigned char> codes(image.values.size());
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = pngCode(image.values[i]);
    std::vector<unsigned char> file;
    if (stbi_write_png_to_func(appendBytes, &file, image.width, image.height, 3, codes.data(),
                               image.width * 3) == 0) {
        *error = "cannot encode " + path;
        return false;
    }
    return writeFile(path, file.data(), file.size(), error);
}

// --- PFM ---------------------------------------------------------------------
//
// "PF" (three channels) or "Pf" (one), the width and the height, then a scale
// whose sign gives the byte order (negative: little-endian), each followed by
// white space; then the floats, rows from the bottom.

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool readPfm(const std::string &path, const std::vector<unsigned char> &bytes, Image *image,
             std::string *error) {
    const size_t channels = bytes[1] == 'F' ? 3 : 1;
    size_t at = 2;
    std::string fields[3];
    for (std::string &field : fields) {
        while (at < bytes.size() && isSpace(bytes[at])) ++at;
        while (at < bytes.size() && !isSpace(bytes[at]) && field.size() < 32) {
            field += static_cast<char>(bytes[at++]);
        }
    }
    ++at;  // the one white-space character that ends the header
    char *end = nullptr;
    const long width = std::strtol(fields[0].c_str(), &end, 10);
    const bool widthOk = !fields[0].empty() && *end == '\0';
    const long height = std::strtol(fields[1].c_str(), &end, 10);
    const bool heightOk = !fields[1].empty() && *end == '\0';
    const double scale = std::strtod(fields[2].c_str(), &end);
    const bool scaleOk = !fields[2].empty() && *end == '\0' && scale != 0 && std::isfinite(scale);
    if (!widthOk || !heightOk || !scaleOk || !validSize(width, height)) {
        *error = path + ": not a valid PFM header";
        return false;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * channels;
    if (at > bytes.size() || bytes.size() - at < count * 4) {
        *error = path + ": the file ends before its last pixel";
        return false;
    }
    const bool swap = (scale < 0) != (std::endian::native == std::endian::little);
    *image = makeImage(static_cast<int>(width), static_cast<int>(height));
    for (int y = 0; y < image->height; ++y) {
        const size_t row = static_cast<size_t>(image->height - 1 - y) * static_cast<size_t>(width) * channels;
        for (int x = 0; x < image->width; ++x) {
            float *pixel = image->pixel(x, y);
            for (size_t c = 0; c < 3; ++c) {
                const size_t index = row + static_cast<size_t>(x) * channels + (channels == 3 ? c : 0);
                uint32_t word;
                std::memcpy(&word, &bytes[at + index * 4], 4);
                if (swap) word = __builtin_bswap32(word);
                pixel[c] = std::bit_cast<float>(word);
            }
        }
    }
    return true;
}

// Written row by row: a large image is not copied once more.
bool writePfm(const std::string &path, const Image &image, std::string *error) {
    FILE *file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr &&
              std::fprintf(file, "PF\n%d %d\n%s\n", image.width, image.height,
                           std::endian::native == std::endian::little ? "-1.0" : "1.0") > 0;
    const size_t rowValues = static_cast<size_t>(image.width) * 3;
    for (int y = image.height - 1; ok && y >= 0; --y) {
        ok = std::fwrite(image.pixel(0, y), sizeof(float), rowValues, file) == rowValues;
    }
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

}  // namespace

Image makeImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.values.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0.0f);
    return image;
}

bool readImage(const std::string &path, Image *image, std::string *error) {
    std::vector<unsigned char> bytes;
    if (!readFile(path, &bytes, error)) return false;
    if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == 'F' || bytes[1] == 'f')) {
        return readPfm(path, bytes, image, error);
    }
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        return readPng(path, bytes, image, error);
    }
    *error = path + ": neither PNG nor PFM";
    return false;
}

bool writeImage(const std::string &path, const Image &image, std::string *error) {
    if (endsWith(path, ".pfm")) return writePfm(path, image, error);
    if (endsWith(path, ".png")) return writePng(path, image, error);
    *error = path + ": the name must end in .png or .pfm";
    return false;
}

unsigned char pngCode(float value) {
    if (!(value > 0.0f)) return 0;  // NaN too
    if (value >= 1.0f) return 255;
    return static_cast<unsigned char>(std::lround(value * 255.0f));
}

ImageDifference compareImages(const Image &a, const Image &b) {
    ImageDifference difference;
    difference.sameSize = a.width == b.width && a.height == b.height;
    if (!difference.sameSize) return difference;
    difference.values = a.values.size();
    for (size_t i = 0; i < a.values.size(); ++i) {
        const float x = a.values[i];
        const float y = b.values[i];
        if (std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y)) continue;
        ++difference.bitwiseDifferent;
        const unsigned long long ulps = ulpDistance(x, y);
        if (ulps > 1) ++difference.moreThanOneUlp;
        if (ulps > difference.largestUlps) difference.largestUlps = ulps;
    }
    return difference;
}

}  // namespace testhost
