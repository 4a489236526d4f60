#include "testhost/images/preview.h"

#include <stb_easy_font.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace testhost {
namespace {

// --- The test chart ----------------------------------------------------------

// The chart's rows in eighths of its height, from the top.
enum Band { GreyRamp, RedRamp, GreenRamp, BlueRamp, HueSweep, Swatches };
constexpr Band bandOfEighth[8] = {GreyRamp, GreyRamp, RedRamp,  GreenRamp,
                                  BlueRamp, HueSweep, Swatches, Swatches};

// Left to right: below 0, black, 18% grey, half, white, above 1, an orange,
// and one pixel above 1 and below 0 at once.
constexpr float swatchColors[][3] = {
    {-0.5f, -0.5f, -0.5f}, {0, 0, 0},      {0.18f, 0.18f, 0.18f},
    {0.5f, 0.5f, 0.5f},    {1, 1, 1},      {2, 2, 2},
    {0.8f, 0.4f, 0.1f},    {4, 1, -0.25f},
};
constexpr int SwatchCount = sizeof swatchColors / sizeof swatchColors[0];

// Full saturation and value; `hue` from 0 to 1 goes once round the wheel.
void hueColor(double hue, float *rgb) {
    const double h = hue * 6.0;
    const int sector = std::min(static_cast<int>(h), 5);
    const auto rising = static_cast<float>(h - sector);
    const float falling = 1.0f - rising;
    const float table[6][3] = {{1, rising, 0},  {falling, 1, 0}, {0, 1, rising},
                               {0, falling, 1}, {rising, 0, 1},  {1, 0, falling}};
    std::memcpy(rgb, table[sector], 3 * sizeof(float));
}

// --- Text -------------------------------------------------------------------

// stb's font has glyphs for printable ASCII only and indexes its tables by
// the character, so nothing else may reach it.
constexpr char FirstPrintable = ' ', LastPrintable = '~';
constexpr int VertexBytes = 16;  // x, y, z floats and four color bytes
constexpr int QuadBytes = 4 * VertexBytes;
constexpr int LineUnits = 12;  // font units from one line of stb's text to the next

std::string printable(const std::string &text, bool keepNewlines) {
    std::string out = text;
    for (char &c : out) {
        if ((c < FirstPrintable || c > LastPrintable) && !(keepNewlines && c == '\n')) c = '?';
    }
    return out;
}

// The most quads one glyph of stb's font takes ('X': 11), asked of the font
// itself, so that a text's buffer holds its worst case.
int measureMostQuadsAGlyph() {
    constexpr int RoomQuads = 64;  // far more than any glyph
    std::vector<char> quads(RoomQuads * QuadBytes);
    int most = 0;
    for (char c = FirstPrintable; c <= LastPrintable; ++c) {
        char text[2] = {c, '\0'};
        most = std::max(
            most, stb_easy_font_print(0, 0, text, nullptr, quads.data(), static_cast<int>(quads.size())));
    }
    return most;
}

int mostQuadsAGlyph() {
    static const int most = measureMostQuadsAGlyph();
    return most;
}

// One line of printable text, in stb's font units.
double fontUnits(const std::string &line) {
    std::string characters = line;
    return stb_easy_font_width(characters.data());
}

// `text` broken into lines of at most `lineWidth` as `measure` counts: at
// spaces, and a word longer than a line in pieces, so that nothing is lost.
std::string wrapWords(const std::string &text, double lineWidth, double (*measure)(const std::string &)) {
    std::vector<std::string> lines(1);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        const std::string joined = lines.back().empty() ? word : lines.back() + " " + word;
        if (measure(joined) <= lineWidth) {
            lines.back() = joined;
            continue;
        }
        if (!lines.back().empty()) lines.emplace_back();
        for (const char c : word) {
            const bool continuesCharacter = (static_cast<unsigned char>(c) & 0xC0) == 0x80;  // UTF-8
            if (!lines.back().empty() && !continuesCharacter && measure(lines.back() + c) > lineWidth) {
                lines.emplace_back();
            }
            lines.back() += c;
        }
    }
    std::string wrapped = lines.front();
    for (size_t i = 1; i < lines.size(); ++i) wrapped += "\n" + lines[i];
    return wrapped;
}

int lineCount(const std::string &text) {
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The conversions the pictures use, %g, %.Nf and %s (and %%), written as the
// C locale writes them whatever the process's locale is: std::to_chars never
// reads the locale, where snprintf would write "64,00" in some.
std::string numberText(double value, std::chars_format format, int precision) {
    char text[400];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, format, precision);
    return std::string(text, result.ptr);
}

void appendf(std::string *to, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string *to, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    for (const char *at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            *to += *at;
            continue;
        }
        ++at;
        if (*at == '%') {
            *to += '%';
        } else if (*at == 's') {
            *to += va_arg(arguments, const char *);
        } else if (*at == 'g') {
            *to += numberText(va_arg(arguments, double), std::chars_format::general, 6);
        } else if (*at == '.') {
            int precision = 0;
            while (at[1] >= '0' && at[1] <= '9') precision = precision * 10 + (*++at - '0');
            ++at;  // the 'f'
            *to += numberText(va_arg(arguments, double), std::chars_format::fixed, precision);
        }
    }
    va_end(arguments);
}

// A swatch's label: its value, or its three components one a line.
std::string swatchLabel(const float *color) {
    std::string text;
    if (color[0] == color[1] && color[1] == color[2]) {
        appendf(&text, "%g", static_cast<double>(color[0]));
    } else {
        appendf(&text, "%g\n%g\n%g", static_cast<double>(color[0]), static_cast<double>(color[1]),
                static_cast<double>(color[2]));
    }
    return text;
}

// --- The sheet ---------------------------------------------------------------

// Two panels of at most 1000 pixels a side make a sheet 2048 pixels wide: a
// screen shows it whole or nearly, it writes in a fraction of a second, and
// the default chart (512 wide) still shows at its own size.
constexpr int SheetMargin = 16, SheetGap = 16;
constexpr int MaxSheetWidth = 2048;
constexpr int MaxPanelSide = (MaxSheetWidth - 2 * SheetMargin - SheetGap) / 2;
// Captions: 2 pixels a font unit at the least (capitals 14 pixels high), one
// more for every 250 pixels of column up to 4, so that a sheet shrunk to a
// page's width (some 900 pixels) keeps capitals over 10 pixels high.
constexpr int MinCaptionScale = 2, MaxCaptionScale = 4, ColumnPixelsACaptionScale = 250;

int captionScaleFor(int columnWidth) {
    return std::clamp(columnWidth / ColumnPixelsACaptionScale, MinCaptionScale, MaxCaptionScale);
}

// --- Shrinking --------------------------------------------------------------

// The input pixels one output pixel of a shrunk axis covers: from `first`, each
// weighted by the part of it inside the output pixel's box.
struct BoxSpan {
    int first = 0;
    std::vector<double> weights;
};

std::vector<BoxSpan> boxSpans(int inputs, int outputs) {
    const double step = static_cast<double>(inputs) / outputs;
    std::vector<BoxSpan> spans(static_cast<size_t>(outputs));
    for (int o = 0; o < outputs; ++o) {
        const double begin = o * step;
        const double end = std::min((o + 1) * step, static_cast<double>(inputs));
        BoxSpan &span = spans[static_cast<size_t>(o)];
        span.first = static_cast<int>(begin);
        for (int i = span.first; i < inputs && i < end; ++i) {
            span.weights.push_back(std::min(i + 1.0, end) - std::max(static_cast<double>(i), begin));
        }
    }
    return spans;
}

// Writes `image` shrunk to width x height into `target` at (left, top), as
// shrinkImage describes. Progress counts this image's rows after `rowsBefore`,
// of `rowsAll`.
void shrinkInto(const Image &image, Image *target, int left, int top, int width, int height,
                int rowsBefore, int rowsAll, void (*progress)(int rowsDone, int rows)) {
    const bool sameSize = width == image.width && height == image.height;
    const std::vector<BoxSpan> columns = sameSize ? std::vector<BoxSpan>() : boxSpans(image.width, width);
    const std::vector<BoxSpan> rows = sameSize ? std::vector<BoxSpan>() : boxSpans(image.height, height);
    for (int y = 0; y < height; ++y) {
        if (sameSize) {
            std::memcpy(target->pixel(left, top + y), image.pixel(0, y),
                        static_cast<size_t>(width) * 3 * sizeof(float));
        }
        for (int x = 0; x < width && !sameSize; ++x) {
            const BoxSpan &row = rows[static_cast<size_t>(y)];
            const BoxSpan &column = columns[static_cast<size_t>(x)];
            double sums[3] = {}, nanWeights[3] = {}, total = 0;
            for (size_t j = 0; j < row.weights.size(); ++j) {
                const float *pixel = image.pixel(column.first, row.first + static_cast<int>(j));
                for (size_t i = 0; i < column.weights.size(); ++i, pixel += 3) {
                    const double weight = row.weights[j] * column.weights[i];
                    total += weight;
                    for (int c = 0; c < 3; ++c) {
                        if (std::isnan(pixel[c])) {
                            nanWeights[c] += weight;
                        } else {
                            sums[c] += weight * static_cast<double>(std::clamp(pixel[c], 0.0f, 1.0f));
                        }
                    }
                }
            }
            float *out = target->pixel(left + x, top + y);
            for (int c = 0; c < 3; ++c) {
                out[c] = 2 * nanWeights[c] > total
                             ? std::numeric_limits<float>::quiet_NaN()
                             : static_cast<float>(sums[c] / (total - nanWeights[c]));
            }
        }
        if (progress != nullptr) progress(rowsBefore + y + 1, rowsAll);
    }
}

// --- The curve ---------------------------------------------------------------

// The plot's frame in SVG units: the square of inputs and outputs 0..1.
constexpr double PlotLeft = 64, PlotTop = 72, PlotSize = 400;
constexpr double SvgWidth = PlotLeft + PlotSize + 32, SvgHeight = PlotTop + PlotSize + 56;

constexpr const char *curveColors[] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd"};

// The subtitle's lines run from the plot's left edge to the picture's right
// edge, less a margin.
constexpr double SubtitleFontSize = 13, SubtitleLineHeight = 16;
constexpr double SubtitleWidth = SvgWidth - PlotLeft - 8;

// A generous estimate of a line's width in ems in a sans-serif font: the
// widths of DejaVu Sans, the widest common default, rounded up by kind of
// character. An SVG cannot measure its own text.
double sansSerifEms(const std::string &line) {
    constexpr std::string_view Narrow = " .,:;'!|()[]ijlftI", Wide = "mwMW@%";
    double ems = 0;
    for (const char c : line) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // within a UTF-8 character
        if (Narrow.find(c) != std::string_view::npos) {
            ems += 0.35;
        } else if (Wide.find(c) != std::string_view::npos) {
            ems += 0.95;
        } else if (c >= 'A' && c <= 'Z') {
            ems += 0.75;
        } else {
            ems += 0.62;
        }
    }
    return ems;
}

double plotX(double in) { return PlotLeft + in * PlotSize; }
double plotY(double out) { return PlotTop + (1.0 - out) * PlotSize; }

std::string escapeXml(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c >= 0 && c < ' ' ? '?' : c;  // XML has no control characters
        }
    }
    return out;
}

}  // namespace

Image testChart(int width, int height) {
    Image chart = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        const Band band = bandOfEighth[std::min(y * 8 / height, 7)];
        for (int x = 0; x < width; ++x) {
            const auto ramp = static_cast<float>(static_cast<double>(x) / (width - 1));
            float *pixel = chart.pixel(x, y);
            switch (band) {
                case GreyRamp: pixel[0] = pixel[1] = pixel[2] = ramp; break;
                case RedRamp: pixel[0] = ramp; break;
                case GreenRamp: pixel[1] = ramp; break;
                case BlueRamp: pixel[2] = ramp; break;
                case HueSweep: hueColor(static_cast<double>(x) / width, pixel); break;
                case Swatches:
                    std::memcpy(pixel, swatchColors[std::min(x * SwatchCount / width, SwatchCount - 1)],
                                3 * sizeof(float));
                    break;
            }
        }
    }
    // Each swatch says what it holds, in dark text on light swatches and light
    // on dark ones; the text goes through the node like every other pixel.
    const int scale = std::max(1, height / 256);
    const int top = (height * 6 + 7) / 8 + 4 * scale;
    for (int s = 0; s < SwatchCount; ++s) {
        const float *color = swatchColors[s];
        const float brightness = (color[0] + color[1] + color[2]) / 3;
        const int left = (s * width + SwatchCount - 1) / SwatchCount;
        drawText(&chart, left + 3 * scale, top, width / SwatchCount - 3 * scale, scale,
                 brightness > 0.4f ? 0.0f : 0.6f, swatchLabel(color));
    }
    return chart;
}

int drawText(Image *image, int left, int top, int clipWidth, int scale, float shade,
             const std::string &text) {
    std::string characters = printable(text, true);
    // One quad to spare: stb fills the buffer only when the text did not fit.
    const size_t roomQuads = characters.size() * static_cast<size_t>(mostQuadsAGlyph()) + 1;
    std::vector<char> quads(roomQuads * QuadBytes);
    const int count = stb_easy_font_print(0, 0, characters.data(), nullptr, quads.data(),
                                          static_cast<int>(quads.size()));
    if (count < 0 || static_cast<size_t>(count) >= roomQuads) return -1;
    for (int q = 0; q < count; ++q) {
        float corner[2][2];  // vertices 0 and 2 are opposite corners
        std::memcpy(corner[0], &quads[static_cast<size_t>(q) * QuadBytes], 2 * sizeof(float));
        std::memcpy(corner[1], &quads[static_cast<size_t>(q) * QuadBytes + 2 * VertexBytes],
                    2 * sizeof(float));
        const int x0 = left + static_cast<int>(std::lround(corner[0][0] * static_cast<float>(scale)));
        const int x1 = left + static_cast<int>(std::lround(corner[1][0] * static_cast<float>(scale)));
        const int y0 = top + static_cast<int>(std::lround(corner[0][1] * static_cast<float>(scale)));
        const int y1 = top + static_cast<int>(std::lround(corner[1][1] * static_cast<float>(scale)));
        for (int y = std::max(y0, 0); y < std::min(y1, image->height); ++y) {
            for (int x = std::max(x0, left); x < std::min({x1, left + clipWidth, image->width}); ++x) {
                float *pixel = image->pixel(x, y);
                pixel[0] = pixel[1] = pixel[2] = shade;
            }
        }
    }
    return count;
}

Image shrinkImage(const Image &image, int width, int height, void (*progress)(int rowsDone, int rows)) {
    Image shrunk = makeImage(width, height);
    shrinkInto(image, &shrunk, 0, 0, width, height, 0, height, progress);
    return shrunk;
}

SheetLayout sheetLayout(int imageWidth, int imageHeight, const std::string &beforeCaption,
                        const std::string &afterCaption) {
    SheetLayout layout{};
    const double shrink = std::max({1.0, static_cast<double>(imageWidth) / MaxPanelSide,
                                    static_cast<double>(imageHeight) / MaxPanelSide});
    layout.panelWidth = std::clamp(static_cast<int>(std::lround(imageWidth / shrink)), 1, MaxPanelSide);
    layout.panelHeight = std::clamp(static_cast<int>(std::lround(imageHeight / shrink)), 1, MaxPanelSide);

    // A column is as wide as its panel, or as the longer caption needs up to
    // the widest column; a caption longer than that is wrapped. The letters
    // grow with the column, and the column with its letters: at most a few
    // rounds, as the scale only grows and has a ceiling.
    const std::string before = printable(beforeCaption, false), after = printable(afterCaption, false);
    const int captionUnits = static_cast<int>(std::max(fontUnits(before), fontUnits(after)));
    layout.columnWidth = layout.panelWidth;
    layout.captionScale = captionScaleFor(layout.columnWidth);
    for (;;) {
        layout.columnWidth = std::clamp(captionUnits * layout.captionScale, layout.panelWidth,
                                        MaxPanelSide);
        const int scale = captionScaleFor(layout.columnWidth);
        if (scale == layout.captionScale) break;
        layout.captionScale = scale;
    }
    const double lineUnits = static_cast<double>(layout.columnWidth / layout.captionScale);
    layout.beforeCaption = wrapWords(before, lineUnits, fontUnits);
    layout.afterCaption = wrapWords(after, lineUnits, fontUnits);
    const int lines = std::max(lineCount(layout.beforeCaption), lineCount(layout.afterCaption));

    layout.captionTop = SheetMargin + 2 * layout.captionScale;
    layout.panelTop = layout.captionTop + lines * LineUnits * layout.captionScale;
    layout.beforeLeft = SheetMargin;
    layout.afterLeft = SheetMargin + layout.columnWidth + SheetGap;
    layout.width = layout.afterLeft + layout.columnWidth + SheetMargin;
    layout.height = layout.panelTop + layout.panelHeight + SheetMargin;
    return layout;
}

Image beforeAfterSheet(const Image &before, const Image &after, const std::string &beforeCaption,
                       const std::string &afterCaption, void (*progress)(int rowsDone, int rows)) {
    constexpr float Ground = 0.12f, CaptionShade = 0.9f;
    const SheetLayout layout = sheetLayout(before.width, before.height, beforeCaption, afterCaption);
    Image sheet = makeImage(layout.width, layout.height);
    std::fill(sheet.values.begin(), sheet.values.end(), Ground);
    const struct {
        const Image &image;
        const std::string &caption;
        int left;
    } panels[2] = {{before, layout.beforeCaption, layout.beforeLeft},
                   {after, layout.afterCaption, layout.afterLeft}};
    for (int p = 0; p < 2; ++p) {
        drawText(&sheet, panels[p].left, layout.captionTop, layout.columnWidth, layout.captionScale,
                 CaptionShade, panels[p].caption);
        shrinkInto(panels[p].image, &sheet, panels[p].left, layout.panelTop, layout.panelWidth,
                   layout.panelHeight, p * layout.panelHeight, 2 * layout.panelHeight, progress);
    }
    return sheet;
}

std::string curveSvg(const std::vector<Curve> &curves, const std::string &subtitle) {
    const std::string lines = wrapWords(subtitle, SubtitleWidth / SubtitleFontSize, sansSerifEms);
    // Every further line of the subtitle moves the plot down.
    const double below = (lineCount(lines) - 1) * SubtitleLineHeight;
    std::string svg;
    appendf(&svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\" "
            "font-family=\"sans-serif\" font-size=\"13\">\n",
            SvgWidth, SvgHeight + below, SvgWidth, SvgHeight + below);
    appendf(&svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    appendf(&svg,
            "<text x=\"%g\" y=\"28\" font-size=\"17\">out = in<tspan baseline-shift=\"super\" "
            "font-size=\"12\">1/gamma</tspan>, measured through the plug-in</text>\n",
            PlotLeft);
    svg += "<text y=\"50\" fill=\"#555\">";
    for (size_t start = 0, line = 0; start <= lines.size(); ++line) {
        const size_t end = std::min(lines.find('\n', start), lines.size());
        appendf(&svg, "<tspan x=\"%g\" dy=\"%g\">", PlotLeft, line == 0 ? 0.0 : SubtitleLineHeight);
        svg += escapeXml(lines.substr(start, end - start)) + "</tspan>";
        start = end + 1;
    }
    svg += "</text>\n";
    appendf(&svg, "<g transform=\"translate(0 %g)\">\n", below);

    // Grid and tick labels every quarter.
    for (int tick = 0; tick <= 4; ++tick) {
        const double at = tick / 4.0;
        appendf(&svg,
                "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#ddd\"/>"
                "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#ddd\"/>\n",
                plotX(at), plotY(0), plotX(at), plotY(1), plotX(0), plotY(at), plotX(1), plotY(at));
        appendf(&svg,
                "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">%g</text>"
                "<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%g</text>\n",
                plotX(at), plotY(0) + 18, at, plotX(0) - 6, plotY(at) + 4, at);
    }
    appendf(&svg, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#888\"/>\n",
            PlotLeft, PlotTop, PlotSize, PlotSize);
    appendf(&svg, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">in (the Color input)</text>\n",
            plotX(0.5), plotY(0) + 40);
    appendf(&svg,
            "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\" transform=\"rotate(-90 %g %g)\">out</text>\n",
            PlotLeft - 40, plotY(0.5), PlotLeft - 40, plotY(0.5));
    appendf(&svg,
            "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#999\" stroke-dasharray=\"5 4\"/>\n",
            plotX(0), plotY(0), plotX(1), plotY(1));

    // Curves that lie above the diagonal leave the lower right free for the
    // legend; otherwise the upper left.
    bool allAbove = true;
    for (size_t c = 0; c < curves.size(); ++c) {
        const Curve &curve = curves[c];
        const char *color = curveColors[c % (sizeof curveColors / sizeof curveColors[0])];
        std::string points;
        const size_t last = curve.out.size() - 1;
        for (size_t i = 0; i <= last; ++i) {
            const double in = static_cast<double>(i) / static_cast<double>(last);
            const double out = curve.out[i];
            if (!std::isfinite(out)) continue;
            if (out < in) allAbove = false;
            appendf(&points, "%.2f,%.2f ", plotX(in), plotY(std::clamp(out, -0.05, 1.05)));
        }
        svg += std::string("<polyline fill=\"none\" stroke=\"") + color +
               "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
    }
    const double legendRows = static_cast<double>(curves.size() + 1);
    const double legendX = allAbove ? plotX(0.5) : plotX(0) + 12;
    double legendY = allAbove ? plotY(0) - 12 - 22 * legendRows : plotY(1) + 10;
    for (size_t c = 0; c <= curves.size(); ++c) {
        const bool diagonal = c == curves.size();
        const char *color = diagonal ? "#999"
                                     : curveColors[c % (sizeof curveColors / sizeof curveColors[0])];
        const std::string label = diagonal ? "gamma 1: out = in" : curves[c].label;
        appendf(&svg,
                "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" stroke-width=\"2\"%s/>"
                "<text x=\"%g\" y=\"%g\">%s</text>\n",
                legendX, legendY + 8, legendX + 24, legendY + 8, color,
                diagonal ? " stroke-dasharray=\"5 4\"" : "", legendX + 30, legendY + 12,
                escapeXml(label).c_str());
        legendY += 22;
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace testhost
