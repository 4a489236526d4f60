// Renders an image the way a renderer evaluates a node: every pixel is one
// sample, and the rows are handed out to several threads that all evaluate
// the one instance, as render threads do.
#pragma once

#include <string>
#include <vector>

#include "testhost/hosts/render_host.h"
#include "testhost/images/image.h"

namespace testhost {

struct RenderJob {
    const RenderNode *node = nullptr;
    const Image *colors = nullptr;  // what the Color input delivers, pixel by pixel
    const Image *gammas = nullptr;  // what the Gamma input delivers (first channel), or null
    double gamma = 1.0;             // what the Gamma input delivers when `gammas` is null
    int threads = 1;
    // Called on the calling thread about twenty times a second while the
    // threads run, with the rows done so far; may be null.
    void (*progress)(int rowsDone, int rows) = nullptr;
};

struct RenderResult {
    Image image;
    double seconds = 0;      // from the first thread's start to the last thread's end
    int threads = 0;         // how many ran: never more than there are rows
    size_t unsetPixels = 0;  // samples for which the node set no output (left black)
    std::string failure;     // why not every thread could start; the image is then incomplete
};

RenderResult renderImage(const RenderJob &job);

// The same render from pixels and into pixels wherever they lie, such as
// memory shared with another process: three floats a pixel, rows from the
// top. RenderResult::image stays empty.
struct PixelRender {
    const RenderNode *node = nullptr;
    int width = 0;
    int height = 0;
    const float *colors = nullptr;  // what the Color input delivers
    const float *gammas = nullptr;  // the first float of a pixel is the Gamma input's, or null
    double gamma = 1.0;             // what the Gamma input delivers when `gammas` is null
    float *output = nullptr;        // left as it was where the node sets no output
    int threads = 1;
    void (*progress)(int rowsDone, int rows) = nullptr;
};
RenderResult renderPixels(const PixelRender &render);

// The node's transfer curve: what the first output component is for grey
// inputs evenly spaced from 0 to 1 (`points` of them, at least 2), the Gamma
// input delivering `gamma`. Evaluated on the calling thread.
std::vector<double> measureCurve(const RenderNode &node, double gamma, int points);

}  // namespace testhost
