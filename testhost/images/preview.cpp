#include "testhost/images/preview.h"

#include <stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace testhost {
namespace {

// --- The test chart ----------------------------------------------------------

// The chart's rows in eighths of its height, from the top.
enum Band { GreyRamp, RedRamp, GreenRamp, BlueRamp, HueSweep, Swatches };
constexpr Band bandOfEighth[8] = {GreyRamp, GreyRamp, RedRamp, GreenRamp,
                                  BlueRamp, HueSweep, Swatches, Swatches};

// Left to right: below 0, black, 18% grey, half, white, above 1, an orange,
// and one pixel above 1 and below 0 at once.
constexpr float swatchColors[][3] = {
    {-0.5f, -0.5f, -0.5f}, {0, 0, 0},          {0.18f, 0.18f, 0.18f}, {0.5f, 0.5f, 0.5f},
    {1, 1, 1},             {2, 2, 2},          {0.8f, 0.4f, 0.1f},    {4, 1, -0.25f},
};
constexpr int SwatchCount = sizeof swatchColors / sizeof swatchColors[0];

// Full saturation and value; `hue` from 0 to 1 goes once round the wheel.
void hueColor(double hue, float *rgb) {
    const double h = hue * 6.0;
    const int sector = std::min(static_cast<int>(h), 5);
    const auto rising = static_cast<float>(h - sector);
    const float falling = 1.0f - rising;
    const float table[6][3] = {{1, rising, 0}, {falling, 1, 0}, {0, 1, rising},
                               {0, falling, 1}, {rising, 0, 1}, {1, 0, falling}};
    std::memcpy(rgb, table[sector], 3 * sizeof(float));
}

// --- Text -------------------------------------------------------------------

// Draws `text` (lines split at '\n') with stb's quad font, `scale` pixels a
// font unit, its top left at (left, top), clipped to `width` pixels.
void drawText(Image *image, int left, int top, int width, int scale, float shade,
              const std::string &text) {
    std::string characters = text;
    std::vector<char> quads(characters.size() * 300 + 64);
    const int count = stb_easy_font_print(0, 0, characters.data(), nullptr, quads.data(),
                                          static_cast<int>(quads.size()));
    constexpr int VertexBytes = 16;  // x, y, z floats and four color bytes
    for (int q = 0; q < count; ++q) {
        float corner[2][2];  // vertices 0 and 2 are opposite corners
        std::memcpy(corner[0], &quads[static_cast<size_t>(q) * 4 * VertexBytes], 2 * sizeof(float));
        std::memcpy(corner[1], &quads[(static_cast<size_t>(q) * 4 + 2) * VertexBytes], 2 * sizeof(float));
        const int x0 = left + static_cast<int>(std::lround(corner[0][0] * static_cast<float>(scale)));
        const int x1 = left + static_cast<int>(std::lround(corner[1][0] * static_cast<float>(scale)));
        const int y0 = top + static_cast<int>(std::lround(corner[0][1] * static_cast<float>(scale)));
        const int y1 = top + static_cast<int>(std::lround(corner[1][1] * static_cast<float>(scale)));
        for (int y = std::max(y0, 0); y < std::min(y1, image->height); ++y) {
            for (int x = std::max(x0, left); x < std::min({x1, left + width, image->width}); ++x) {
                float *pixel = image->pixel(x, y);
                pixel[0] = pixel[1] = pixel[2] = shade;
            }
        }
    }
}

// A swatch's label: its value, or its three components one a line.
std::string swatchLabel(const float *color) {
    char text[64];
    if (color[0] == color[1] && color[1] == color[2]) {
        std::snprintf(text, sizeof text, "%g", static_cast<double>(color[0]));
    } else {
        std::snprintf(text, sizeof text, "%g\n%g\n%g", static_cast<double>(color[0]),
                      static_cast<double>(color[1]), static_cast<double>(color[2]));
    }
    return text;
}

// --- The curve ---------------------------------------------------------------

// The plot's frame in SVG units: the square of inputs and outputs 0..1.
constexpr double PlotLeft = 64, PlotTop = 72, PlotSize = 400;
constexpr double SvgWidth = PlotLeft + PlotSize + 32, SvgHeight = PlotTop + PlotSize + 56;

constexpr const char *curveColors[] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd"};

double plotX(double in) { return PlotLeft + in * PlotSize; }
double plotY(double out) { return PlotTop + (1.0 - out) * PlotSize; }

void appendf(std::string *to, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string *to, const char *format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    *to += text;
}

std::string escapeXml(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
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

SheetLayout sheetLayout(int panelWidth, int panelHeight) {
    constexpr int Margin = 16, Gap = 16, CaptionHeight = 28;
    return SheetLayout{
        .width = 2 * Margin + 2 * panelWidth + Gap,
        .height = 2 * Margin + CaptionHeight + panelHeight,
        .captionTop = Margin + 4,
        .panelTop = Margin + CaptionHeight,
        .beforeLeft = Margin,
        .afterLeft = Margin + panelWidth + Gap,
    };
}

Image beforeAfterSheet(const Image &before, const Image &after, const std::string &beforeCaption,
                       const std::string &afterCaption) {
    constexpr int CaptionScale = 2;
    constexpr float Ground = 0.12f, CaptionShade = 0.9f;
    const SheetLayout layout = sheetLayout(before.width, before.height);
    Image sheet = makeImage(layout.width, layout.height);
    std::fill(sheet.values.begin(), sheet.values.end(), Ground);
    const struct {
        const Image &image;
        const std::string &caption;
        int left;
    } panels[2] = {{before, beforeCaption, layout.beforeLeft}, {after, afterCaption, layout.afterLeft}};
    for (const auto &panel : panels) {
        drawText(&sheet, panel.left, layout.captionTop, panel.image.width, CaptionScale, CaptionShade,
                 panel.caption);
        for (int y = 0; y < panel.image.height; ++y) {
            std::memcpy(sheet.pixel(panel.left, layout.panelTop + y), panel.image.pixel(0, y),
                        static_cast<size_t>(panel.image.width) * 3 * sizeof(float));
        }
    }
    return sheet;
}

std::string curveSvg(const std::vector<Curve> &curves, const std::string &subtitle) {
    std::string svg;
    appendf(&svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\" "
            "font-family=\"sans-serif\" font-size=\"13\">\n",
            SvgWidth, SvgHeight, SvgWidth, SvgHeight);
    appendf(&svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    appendf(&svg,
            "<text x=\"%g\" y=\"28\" font-size=\"17\">out = in<tspan baseline-shift=\"super\" "
            "font-size=\"12\">1/gamma</tspan>, measured through the plug-in</text>\n",
            PlotLeft);
    appendf(&svg, "<text x=\"%g\" y=\"50\" fill=\"#555\">%s</text>\n", PlotLeft,
            escapeXml(subtitle).c_str());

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
        const char *color = diagonal ? "#999" : curveColors[c % (sizeof curveColors / sizeof curveColors[0])];
        const std::string label = diagonal ? "gamma 1: out = in" : curves[c].label;
        appendf(&svg,
                "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" stroke-width=\"2\"%s/>"
                "<text x=\"%g\" y=\"%g\">%s</text>\n",
                legendX, legendY + 8, legendX + 24, legendY + 8, color,
                diagonal ? " stroke-dasharray=\"5 4\"" : "", legendX + 30, legendY + 12,
                escapeXml(label).c_str());
        legendY += 22;
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace testhost
