// What a person looks at after a render: the built-in test chart, a sheet
// with the input and the result side by side, and the transfer curve as SVG.
#pragma once

#include <string>
#include <vector>

#include "testhost/images/image.h"

namespace testhost {

// From the top: a grey ramp from 0 to 1 (a quarter of the height), red, green
// and blue ramps, a sweep through the hues, and a row of swatches that holds
// values below 0 and above 1 (a quarter). At least 8 pixels each way.
Image testChart(int width, int height);

// Draws `text` (lines split at '\n') with stb's quad font, `scale` pixels a
// font unit, its top left at (left, top), clipped to `clipWidth` pixels from
// `left`. Characters outside printable ASCII are drawn as '?'. Returns the
// number of the font's quads drawn; -1 (nothing drawn) if the font could not
// hold the whole text, which a buffer sized by the font's largest glyph rules out.
int drawText(Image *image, int left, int top, int clipWidth, int scale, float shade,
             const std::string &text);

// `image` shrunk to width x height (at most its own size) for a person to
// look at: each pixel the average of the box of pixels it covers, each
// weighted by how much of it the box covers, the values clamped to 0..1 as a
// PNG shows them. A value more than half of whose box is NaN stays NaN (shown
// black), so that NaN areas keep their shape. At its own size the image is
// returned unchanged. `progress` (may be null) hears of the rows done.
Image shrinkImage(const Image &image, int width, int height, void (*progress)(int rowsDone, int rows));

// Before on the left, after on the right, each under its caption, on a dark
// ground; `before` and `after` have the same size. The sheet is at most 2048
// pixels wide: an image larger than 1000 pixels a side is shrunk to fit that
// square, never cropped.
// Each caption is wrapped, never cut, in a column at least as wide as the
// panel; its letters grow with the panel, so that they stay readable when a
// large sheet is shown shrunk to a page's width.
struct SheetLayout {
    int width, height;                        // of the sheet
    int panelWidth, panelHeight;              // each image as the sheet shows it
    int columnWidth;                          // of a caption and its panel
    int captionScale;                         // pixels a font unit
    std::string beforeCaption, afterCaption;  // as wrapped, lines split at '\n'
    int captionTop;                           // both captions, above the panels
    int panelTop;                             // both panels
    int beforeLeft, afterLeft;                // of a column: its caption and its panel
};
SheetLayout sheetLayout(int imageWidth, int imageHeight, const std::string &beforeCaption,
                        const std::string &afterCaption);
// `progress` (may be null) hears of the panel rows done.
Image beforeAfterSheet(const Image &before, const Image &after, const std::string &beforeCaption,
                       const std::string &afterCaption, void (*progress)(int rowsDone, int rows));

// One measured curve: out[i] is the output for the input i / (out.size() - 1).
struct Curve {
    std::string label;
    std::vector<double> out;
};

// An SVG plot of the curves over 0..1 against the diagonal of gamma 1. The
// subtitle is wrapped to the plot's width, the picture growing to hold it.
std::string curveSvg(const std::vector<Curve> &curves, const std::string &subtitle);

}  // namespace testhost
