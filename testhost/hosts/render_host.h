// The render host: the host's services as a renderer offers them to one node
// that all render threads evaluate at once, lean enough to measure what one
// sample costs. Unlike the recording fake it logs nothing and locks nothing:
// everything a sample touches is either set up before rendering and only read
// while it runs, or belongs to the calling thread, so any number of threads
// may evaluate samples together.
//
// A renderer's upstream nodes produce a connected input's value per sample.
// Here the sample record carries it: the host's bytes (gate pointer open), then
// the pixel's color and gamma, where this host's evaluateInput reads them.
#pragma once

#include <optional>
#include <string>

#include "host/host_api.h"
#include "testhost/hosts/host_session.h"
#include "testhost/plugin/plugin_library.h"

namespace testhost {

struct RenderSample {
    SampleAccess access;  // first, so that the host's record is this record
    double color[3];
    double gamma;
};

// What evaluateNode delivered through setOutputValue.
struct RenderValue {
    bool set;
    double color[3];
};

// An input the node created. Only the render host's own evaluateInput reads it.
struct RenderInput {
    std::string name;
    int32_t connectionType = 0;
    // Set before rendering: a connected input delivers the sample's pixel
    // color (three values) or gamma (one value).
    bool connected = false;
    bool deliversGamma = false;
};

inline constexpr int MaxRenderInputs = 4;

// One node of the scene, created by the plug-in's node handler. The plug-in
// keeps pointers into it: it must stay where it is until closeRenderNode.
struct RenderNode {
    RenderNode() = default;
    RenderNode(const RenderNode &) = delete;
    RenderNode &operator=(const RenderNode &) = delete;

    // The host's side
    const char *title = "Ostrel(mirp5) (1)";
    RenderInput inputs[MaxRenderInputs];
    int inputCount = 0;
    int outputCount = 0;
    // The plug-in's node handler, activated with the render host's services,
    // and the instance it made for this node; both set by openRenderNode.
    std::optional<HandlerSession> session;
    Instance instance = nullptr;
};

// Activates the plug-in's "NodeHandler" (version 3) with the render host's
// services and creates one instance. On failure returns false with a reason.
bool openRenderNode(const PluginLibrary &plugin, RenderNode *node, std::string *error);
void closeRenderNode(RenderNode *node);

// Connects the node's input `name` ("Color" or "Gamma") to the sample's pixel
// color or gamma. False when the node has no such input of the expected type.
bool connectInput(RenderNode *node, const char *name, std::string *error);

// The handle the plug-in received for its input `name`, or null.
InputId inputHandle(const RenderNode &node, const char *name);

// Sets the node's own gamma the way the host does when it loads a scene: a
// "Gamma" block with one float, as scenes keep it.
bool loadNodeGamma(RenderNode *node, float gamma, std::string *error);

// Evaluates one sample on the calling thread. The gate pointer of `sample` must
// be open (see openSample).
void evaluateSample(const RenderNode &node, RenderSample *sample, RenderValue *value);
void openSample(RenderSample *sample);

// The input and output services as the plug-in sees them, for a loop that
// makes the plug-in's host calls itself.
const NodeInputFuncs &renderInputFuncs();
const NodeOutputFuncs &renderOutputFuncs();

// Calls the plug-in made into slots the render host does not define: a host
// ignores them, the render reports them.
int unexpectedHostCalls();
// What the plug-in did, in words, naming the first such slot; empty when it
// called none.
std::string unexpectedHostCallText();

}  // namespace testhost
