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

// Before on the left, after on the right, each under its caption, on a dark
// ground; `before` and `after` have the same size.
struct SheetLayout {
    int width, height;  // of the sheet
    int captionTop;     // both captions, above the panels
    int panelTop;       // both panels
    int beforeLeft, afterLeft;
};
SheetLayout sheetLayout(int panelWidth, int panelHeight);
Image beforeAfterSheet(const Image &before, const Image &after, const std::string &beforeCaption,
                       const std::string &afterCaption);

// One measured curve: out[i] is the output for the input i / (out.size() - 1).
struct Curve {
    std::string label;
    std::vector<double> out;
};

// An SVG plot of the curves over 0..1 against the diagonal of gamma 1.
std::string curveSvg(const std::vector<Curve> &curves, const std::string &subtitle);

}  // namespace testhost
