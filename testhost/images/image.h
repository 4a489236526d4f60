// Images as the render host keeps them, and the files they come from and go to.
//
// In memory an image is three floats a pixel, rows from the top. PNG goes
// through Debian's stb (stb_image reads 8- and 16-bit files, stb_image_write
// writes 8-bit ones; stb has no 16-bit PNG writer, so the full values are
// written as PFM instead). PFM is the floats themselves, the values the node
// really sees, with a three-line text header.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testhost/files/output_set.h"

namespace testhost {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> values;  // R, G, B of each pixel, row by row from the top

    size_t index(int x, int y) const {
        return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
    float *pixel(int x, int y) { return &values[index(x, y)]; }
    const float *pixel(int x, int y) const { return &values[index(x, y)]; }
};

// The largest image read or rendered: 4096 x 4096, or the same pixels in
// another shape.
inline constexpr size_t MaxImagePixels = size_t{1} << 24;

// A black image; width and height must be positive.
Image makeImage(int width, int height);

// Reads a PNG (8 or 16 bits a channel; each value is its code over the
// largest code, so 0 to 1; grey becomes three equal channels and alpha is
// dropped) or a PFM (three channels, or one repeated three times; either byte
// order). The file's first bytes decide, not its name.
// The file must be a regular file; its header's size is checked before any
// pixel is decoded.
bool readImage(const std::string &path, Image *image, std::string *error);
// The same from bytes already read; `name` is what messages call them.
bool decodeImage(const std::string &name, const std::vector<unsigned char> &bytes, Image *image,
                 std::string *error);

// The kinds of file an image is written as, one row each: the extension
// that names the kind (in any letter case), what such a file keeps of the
// image, in the words of a help text, and its writer, which writes into an
// output opened already. Every writer of an image, every check of an
// output's name and every text that lists the kinds reads this table: a
// kind is added by adding its row.
struct ImageFileKind {
    const char *extension;  // ".png"
    const char *keeps;      // "8 bits, clamped"
    bool (*write)(OutputFile *file, const Image &image, std::string *error);
};
const std::vector<ImageFileKind> &imageFileKinds();
// The kind whose extension ends the name, or null.
const ImageFileKind *imageFileKindOf(const std::string &path);
// Whether writeImage takes the name.
bool isImageFileName(const std::string &path);
// The extensions, for messages: ".png or .pfm"; with what each keeps, for
// help texts: ".png (8 bits, clamped) or .pfm (floats)".
std::string imageFileKindsText(bool withWhatEachKeeps);

// Writes by the name's kind: ".pfm" keeps every float; ".png" writes
// 8 bits a channel, each value clamped to 0..1 and rounded, NaN as 0. The
// file appears whole or not at all.
bool writeImage(const std::string &path, const Image &image, std::string *error);
// The same into an output opened already, by its target's name; it is not
// put in place: that is the caller's, with the other outputs of its command.
bool writeImage(OutputFile *file, const Image &image, std::string *error);

// How far two images of the same size are apart, value by value, in units in
// the last place of a float. Two NaNs count as equal whatever their bits.
struct ImageDifference {
    bool sameSize = false;
    size_t values = 0;
    size_t bitwiseDifferent = 0;  // not the same bits (NaNs with other bits included)
    size_t moreThanOneUlp = 0;
    unsigned long long largestUlps = 0;  // NaN against a number counts as the largest
};
ImageDifference compareImages(const Image &a, const Image &b);

}  // namespace testhost
