/*
 * Reads PNG and PFM files into images of three floats per pixel, writes such images back, and
 * compares two of them value by value. Reading picks the decoder by the first bytes of the file,
 * while writing picks the encoder by the ending of its name, from one table that also supplies the
 * text of the messages. Both decoders check the size in the header before they allocate pixels,
 * and replace the caller's image only once their checks have passed. Writing to a path goes
 * through an output set, which is opened, filled and then committed.
 */
#include "testhost/images/image.h"

#include "testhost/files/byte_order.h"
#include "testhost/files/input_file.h"
#include "testhost/files/output_set.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testhost/images/ulp.h"

namespace testhost {
namespace {

// Large enough for a preview, small enough that a 32-bit process holds the
// input, the result and the sheet at once.
constexpr int MaxSide = 1 << 14;

// The wide parameters keep an unsigned 32-bit PNG side positive, so a huge one is refused rather
// than wrapped. The sides are tested before the product, which is then at most 16384 x 16384 =
// 268435456 and fits a 32-bit size_t.
bool validSize(long long width, long long height) {
    return width > 0 && height > 0 && width <= MaxSide && height <= MaxSide &&
           static_cast<size_t>(width) * static_cast<size_t>(height) <= MaxImagePixels;
}

// Only `text` is folded to lower case, so `suffix` must be given in lower case: "SHEET.PNG" ends
// with ".png".
bool endsWith(const std::string &text, const char *suffix) {
    const size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[text.size() - length + i];
        if (static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
    }
    return true;
}

// What one image file may be: a PFM of the largest image with room for its
// header, and more than any PNG of it needs.
constexpr size_t MaxImageFileBytes = MaxImagePixels * 3 * sizeof(float) + 4096;

std::string sizeText(long width, long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string sizeLimits() {
    return "sides of 1 to " + std::to_string(MaxSide) + " pixels, at most " +
           std::to_string(MaxImagePixels) + " pixels";
}

// --- PNG, through stb --------------------------------------------------------

// The header chunk comes first in every PNG: its size is checked before
// anything is decoded, so a huge image costs nothing but the refusal.
constexpr size_t PngSignatureSize = 8;
// This is 29: the signature, the chunk's length and type, and its 13 bytes of data. The width at
// byte 16 and the height at byte 20 lie within it.
constexpr size_t PngHeaderEnd = PngSignatureSize + 8 + 13;

// Expects that decodeImage has already matched the signature; only the chunks are checked here.
bool readPng(const std::string &path, const std::vector<unsigned char> &bytes, Image *image,
             std::string *error) {
    if (bytes.size() < PngHeaderEnd || readBig32(&bytes[8]) != 13 ||
        std::memcmp(&bytes[12], "IHDR", 4) != 0) {
        return refuseFile(error, path, "not a PNG: its first chunk is not a header");
    }
    const uint32_t width = readBig32(&bytes[16]);
    const uint32_t height = readBig32(&bytes[20]);
    if (!validSize(width, height)) {
        return refuseFile(error, path,
                          "a PNG of " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels; images may have " + sizeLimits());
    }
    // stb takes each chunk's length from the file and grows its buffer to
    // it before it looks for the bytes: a chunk must lie inside the file, so
    // that stb's buffers stay within the file's own size.
    for (size_t at = PngSignatureSize;;) {
        // A chunk takes 12 bytes besides its data: length, type and checksum. `at` never passes
        // the end of the file, so the subtraction cannot wrap.
        if (bytes.size() - at < 12) {
            return refuseFile(error, path, "the PNG ends before its last chunk");
        }
        const uint32_t length = readBig32(&bytes[at]);
        // With 67 bytes left, a chunk may hold up to 55 bytes of data. The length is compared with
        // what is left, not added to `at`, because that sum could wrap in a 32-bit process.
        if (length > bytes.size() - at - 12) {
            return refuseFile(
                error, path,
                "a PNG chunk of " + std::to_string(length) + " bytes runs past the end of the file");
        }
        const bool last = std::memcmp(&bytes[at + 4], "IEND", 4) == 0;
        at += 12 + static_cast<size_t>(length);
        if (last) break;
    }
    // stb takes the size as an int, and a larger one would turn negative in the conversion below.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return refuseFile(error, path, "too large for the PNG decoder");
    }
    const int size = static_cast<int>(bytes.size());
    int decodedWidth = 0, decodedHeight = 0, channels = 0;
    // Asked first because the 8-bit loader would reduce 16-bit samples to 8 bits. Both loaders are
    // told to deliver three channels, so gray is spread over them and alpha is dropped.
    const bool sixteen = stbi_is_16_bit_from_memory(bytes.data(), size) != 0;
    void *pixels = sixteen ? static_cast<void *>(stbi_load_16_from_memory(
                                 bytes.data(), size, &decodedWidth, &decodedHeight, &channels, 3))
                           : static_cast<void *>(stbi_load_from_memory(bytes.data(), size, &decodedWidth,
                                                                       &decodedHeight, &channels, 3));
    if (pixels == nullptr) {
        // stb gives no reason for some damage, such as a deflate block of the reserved type.
        const char *reason = stbi_failure_reason();
        return refuseFile(
            error, path,
            std::string("cannot decode the PNG: ") + (reason != nullptr ? reason : "damaged image data"));
    }
    // The loops below take their length from the image, so the decoded size must be the one that
    // was checked. From here on `pixels` has to be freed on every way out.
    if (static_cast<uint32_t>(decodedWidth) != width || static_cast<uint32_t>(decodedHeight) != height) {
        stbi_image_free(pixels);
        return refuseFile(error, path, "the PNG decoded to another size than its header gives");
    }
    *image = makeImage(decodedWidth, decodedHeight);
    const size_t count = image->values.size();
    if (sixteen) {
        const auto *codes = static_cast<const uint16_t *>(pixels);
        // The largest code becomes exactly 1.0 in either depth. The codes are only scaled, with no
        // gamma applied: the 8-bit code 51 gives 0.2.
        for (size_t i = 0; i < count; ++i) image->values[i] = static_cast<float>(codes[i] / 65535.0);
    } else {
        const auto *codes = static_cast<const unsigned char *>(pixels);
        for (size_t i = 0; i < count; ++i) image->values[i] = static_cast<float>(codes[i] / 255.0);
    }
    stbi_image_free(pixels);
    return true;
}

// The callback stb hands its encoded bytes to; `context` is the vector that writePng passes along.
// It copies the bytes, so nothing refers to stb's buffer afterwards.
void appendBytes(void *context, void *data, int size) {
    auto *out = static_cast<std::vector<unsigned char> *>(context);
    const auto *bytes = static_cast<const unsigned char *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The 8-bit code a value gets in a PNG.
unsigned char pngCode(float value) {
    if (!(value > 0.0f)) return 0;  // NaN too
    // Together with the test above this leaves only values between 0 and 1 for the rounding, so
    // the result fits a byte; infinity becomes 255. A value of 0.5 gives 127.5, which lround takes
    // to 128.
    if (value >= 1.0f) return 255;
    return static_cast<unsigned char>(std::lround(value * 255.0f));
}

bool writePng(OutputFile *file, const Image &image, std::string *error) {
    std::vector<unsigned char> codes(image.values.size());
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = pngCode(image.values[i]);
    std::vector<unsigned char> encoded;
    // The PNG is built in memory first, so a failed encoding writes nothing to the file. The last
    // argument is the length of a row in bytes, without padding.
    if (stbi_write_png_to_func(appendBytes, &encoded, image.width, image.height, 3, codes.data(),
                               image.width * 3) == 0) {
        *error = "cannot encode " + file->path();
        return false;
    }
    file->write(encoded.data(), encoded.size());
    return true;
}

// --- PFM ---------------------------------------------------------------------
//
// "PF" (three channels) or "Pf" (one), the width and the height, then a scale
// whose sign gives the byte order (negative: little-endian), each followed by
// white space; then the floats, rows from the bottom. The format ends the
// header with one white-space character, but writers add "\r\n" or a blank
// line now and then: the data are the last width x height x channels floats
// of the file, and everything between the scale and them must be white space.

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A whole decimal number of at most 9 digits, nothing else.
bool parseSide(const std::string &field, long *value) {
    // Nine digits reach at most 999999999, which fits a long of 32 bits, so the sum below cannot
    // overflow. A sign is refused as a non-digit.
    if (field.empty() || field.size() > 9) return false;
    long number = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    *value = number;
    return true;
}

// Needs at least two bytes, 'P' and then 'F' or 'f', which decodeImage has made sure of.
bool readPfm(const std::string &path, const std::vector<unsigned char> &bytes, Image *image,
             std::string *error) {
    const size_t channels = bytes[1] == 'F' ? 3 : 1;
    size_t at = 2;
    if (at >= bytes.size() || !isSpace(bytes[at])) {
        return refuseFile(error, path,
                          std::string("not a PFM header: no white space after \"P") +
                              static_cast<char>(bytes[1]) + "\"");
    }
    std::string fields[3];
    for (std::string &field : fields) {
        while (at < bytes.size() && isSpace(bytes[at])) ++at;
        // A field stops growing at 33 characters, one more than the scale may have, so an overlong
        // field is recognized below and a file without white space is not copied whole into a
        // string.
        while (at < bytes.size() && !isSpace(bytes[at]) && field.size() <= 32) {
            field += static_cast<char>(bytes[at++]);
        }
    }
    long width = 0, height = 0;
    char *end = nullptr;
    // `end` stays null when the field is too long, and the next test refuses that. Otherwise it
    // must point at the terminator, so that "1.0x" is not taken for 1.0. Zero is refused since it
    // has no sign to give the byte order.
    const double scale = fields[2].size() <= 32 ? std::strtod(fields[2].c_str(), &end) : 0;
    const bool scaleOk = !fields[2].empty() && end != nullptr && *end == '\0' && scale != 0 &&
                         std::isfinite(scale);
    if (!parseSide(fields[0], &width) || !parseSide(fields[1], &height) || !scaleOk) {
        return refuseFile(error, path, "not a valid PFM header (width, height and a non-zero scale)");
    }
    if (!validSize(width, height)) {
        return refuseFile(
            error, path,
            "a PFM of " + sizeText(width, height) + " pixels; images may have " + sizeLimits());
    }
    const size_t dataBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * channels * 4;
    // One byte more than the floats, for the white space that must follow the scale. A
    // three-channel image of 2x1 pixels needs 24 bytes of data, so at least 25 must be left.
    if (bytes.size() - at < dataBytes + 1) {
        return refuseFile(error, path, "the file ends before its last pixel");
    }
    // Counted back from the end of the file, so that "\r\n" after the scale does not shift the
    // floats by a byte.
    const size_t dataAt = bytes.size() - dataBytes;
    for (size_t i = at; i < dataAt; ++i) {
        if (!isSpace(bytes[i])) {
            return refuseFile(error, path,
                              std::to_string(dataAt - at) + " bytes between the PFM header and the " +
                                  sizeText(width, height) + " pixels it gives are not white space");
        }
    }
    // Swaps only when the file's order differs from the machine's: a scale of -1.0 on a
    // little-endian machine gives true != true, so no swap. The size of the scale is not applied
    // to the values.
    const bool swap = (scale < 0) != (std::endian::native == std::endian::little);
    *image = makeImage(static_cast<int>(width), static_cast<int>(height));
    for (int y = 0; y < image->height; ++y) {
        // Row 0 of the image is the last one in the file: with a height of 4, y = 0 reads file row
        // 3 and y = 3 reads row 0.
        const size_t row = static_cast<size_t>(image->height - 1 - y) * static_cast<size_t>(width) *
                           channels;
        for (int x = 0; x < image->width; ++x) {
            float *pixel = image->pixel(x, y);
            for (size_t c = 0; c < 3; ++c) {
                // With one channel the index is the same for all three values of `c`, so the gray
                // value is repeated.
                const size_t index = row + static_cast<size_t>(x) * channels + (channels == 3 ? c : 0);
                uint32_t word;
                // Copied because the header's length varies, so the floats may start at an address
                // not aligned for them.
                std::memcpy(&word, &bytes[dataAt + index * 4], 4);
                if (swap) word = __builtin_bswap32(word);
                pixel[c] = std::bit_cast<float>(word);
            }
        }
    }
    return true;
}

// Written row by row: a large image is not copied once more.
bool writePfm(OutputFile *file, const Image &image, std::string *) {
    // The sign of the scale states this machine's byte order, so the rows can be written just as
    // they lie in memory.
    const std::string header = "PF\n" + std::to_string(image.width) + " " + std::to_string(image.height) +
                               "\n" + (std::endian::native == std::endian::little ? "-1.0" : "1.0") +
                               "\n";
    file->write(header.data(), header.size());
    const size_t rowBytes = static_cast<size_t>(image.width) * 3 * sizeof(float);
    for (int y = image.height - 1; y >= 0; --y) file->write(image.pixel(0, y), rowBytes);
    return true;
}

}  // namespace

// The sides must not be negative, since the conversion to size_t would make them enormous; the
// decoders check them with validSize first. The pixels start out as zeros.
Image makeImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.values.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0.0f);
    return image;
}

// The contents decide, not the extension, so a PNG named "a.pfm" is still read as a PNG. `name`
// serves only the messages.
bool decodeImage(const std::string &name, const std::vector<unsigned char> &bytes, Image *image,
                 std::string *error) {
    if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == 'F' || bytes[1] == 'f')) {
        return readPfm(name, bytes, image, error);
    }
    if (bytes.size() >= PngSignatureSize && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        return readPng(name, bytes, image, error);
    }
    return refuseFile(error, name, "neither PNG nor PFM");
}

bool readImage(const std::string &path, Image *image, std::string *error) {
    std::vector<unsigned char> bytes;
    if (!readInputFile(path, MaxImageFileBytes, &bytes, error)) return false;
    return decodeImage(path, bytes, image, error);
}

// The static table lives as long as the program, so the pointers imageFileKindOf returns into it
// stay valid. Extensions must be in lower case for endsWith. A new row is at once accepted as a
// name, listed in the messages and used for writing.
const std::vector<ImageFileKind> &imageFileKinds() {
    static const std::vector<ImageFileKind> kinds = {
        {".png", "8 bits, clamped", writePng},
        {".pfm", "floats", writePfm},
    };
    return kinds;
}

const ImageFileKind *imageFileKindOf(const std::string &path) {
    for (const ImageFileKind &kind : imageFileKinds()) {
        if (endsWith(path, kind.extension)) return &kind;
    }
    return nullptr;
}

bool isImageFileName(const std::string &path) { return imageFileKindOf(path) != nullptr; }

std::string imageFileKindsText(bool withWhatEachKeeps) {
    const std::vector<ImageFileKind> &kinds = imageFileKinds();
    std::string text;
    for (size_t i = 0; i < kinds.size(); ++i) {
        // Two kinds read ".png or .pfm"; with a third, a comma would separate the first two.
        if (i > 0) text += i + 1 == kinds.size() ? " or " : ", ";
        text += kinds[i].extension;
        if (withWhatEachKeeps) text += std::string(" (") + kinds[i].keeps + ")";
    }
    return text;
}

bool writeImage(OutputFile *file, const Image &image, std::string *error) {
    const ImageFileKind *kind = imageFileKindOf(file->path());
    if (kind == nullptr) {
        return refuseFile(error, file->path(), "the name must end in " + imageFileKindsText(false));
    }
    return kind->write(file, image, error);
}

bool writeImage(const std::string &path, const Image &image, std::string *error) {
    // Tested before the output set is touched, so a name with another ending never gets as far as
    // opening a file.
    if (!isImageFileName(path)) {
        return refuseFile(error, path, "the name must end in " + imageFileKindsText(false));
    }
    OutputSet outputs;
    const size_t output = outputs.write(path, "the image");
    // The order matters: the file is opened before it is written, and a failure to open or encode
    // skips the commit.
    return outputs.open(error) == 0 && writeImage(&outputs.file(output), image, error) &&
           outputs.commit(error);
}

// Relies on both images holding width x height x 3 values, as makeImage sets them up, since the
// values of `b` are read up to the count of `a`. Images of different sizes are not compared at
// all.
ImageDifference compareImages(const Image &a, const Image &b) {
    ImageDifference difference;
    difference.sameSize = a.width == b.width && a.height == b.height;
    if (!difference.sameSize) return difference;
    difference.values = a.values.size();
    for (size_t i = 0; i < a.values.size(); ++i) {
        const float x = a.values[i];
        const float y = b.values[i];
        // Compares bits, not numbers: 0.0 and -0.0 count as different, while two NaNs with the
        // same bits count as equal.
        if (std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y)) continue;
        ++difference.bitwiseDifferent;
        const unsigned long long ulps = ulpDistance(x, y);
        // A distance of exactly 1 shows only in bitwiseDifferent and largestUlps; a distance of 5
        // is counted here as well.
        if (ulps > 1) ++difference.moreThanOneUlp;
        if (ulps > difference.largestUlps) difference.largestUlps = ulps;
    }
    return difference;
}

}  // namespace testhost
