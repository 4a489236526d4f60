// A node's values in the host's scene data: two blocks of 32-bit floats.
//
// The node keeps doubles and the scene keeps floats: a save narrows in the
// current rounding mode (which the plug-in never sets), a load widens exactly.
#include "host/services.h"
#include "node/gamma_node.h"

namespace ostrel {

namespace {

constexpr uint32_t ColorBlockId = 0x53434F4C;  // 'SCOL'
constexpr uint32_t GammaBlockId = 0x53474D41;  // 'SGMA'

// The host finds blocks by this table and may keep the address of the row a
// block was opened with, so the rows live as long as the module.
constexpr BlockIdent blockIdents[] = {
    {ColorBlockId, "Color"},
    {GammaBlockId, "Gamma"},
    {0, nullptr},
};
constexpr const BlockIdent *ColorBlock = &blockIdents[0];
constexpr const BlockIdent *GammaBlock = &blockIdents[1];

constexpr int32_t LeafBlock = 1;

// What readFloats says it read, as a count of buffer elements: a host that
// reports a negative count or more than was asked delivered no more than asked.
constexpr int32_t deliveredCount(int32_t reported, int32_t asked) {
    return reported < 0 ? 0 : reported > asked ? asked : reported;
}

}  // namespace

// Called by the host when it saves the scene. Always writes both blocks, color
// first, and leaves the instance as it is.
const char *OSTREL_CALL saveInstance(Instance instance, const SaveState *state) {
    const GammaNode *node = asGammaNode(instance);
    void *writer = state->context;

    state->beginBlock(writer, ColorBlock, LeafBlock);
    const float color[3] = {static_cast<float>(loadValue(node->color[0])),
                            static_cast<float>(loadValue(node->color[1])),
                            static_cast<float>(loadValue(node->color[2]))};
    state->writeFloats(writer, color, 3);
    state->endBlock(writer);

    state->beginBlock(writer, GammaBlock, LeafBlock);
    const float gamma = static_cast<float>(loadValue(node->gamma));
    state->writeFloats(writer, &gamma, 1);
    state->endBlock(writer);
    return nullptr;
}

// Called by the host when it loads the scene. Blocks come in any order and any
// number of times; the last of each kind wins, a missing one leaves its values
// alone, and an unknown one is skipped. Values are stored as read.
const char *OSTREL_CALL loadInstance(Instance instance, const LoadState *state) {
    GammaNode *node = asGammaNode(instance);
    void *reader = state->context;

    while (const uint32_t id = state->findBlock(reader, blockIdents)) {
        // Only what the host reports it delivered is stored: a short block
        // leaves the other components with their exact values.
        if (id == ColorBlockId) {
            float color[3] = {};
            const int32_t delivered = deliveredCount(state->readFloats(reader, color, 3), 3);
            for (int32_t i = 0; i < delivered; ++i) storeValue(node->color[i], color[i]);
        } else if (id == GammaBlockId) {
            float gamma = 0.0f;
            if (deliveredCount(state->readFloats(reader, &gamma, 1), 1) == 1)
                storeValue(node->gamma, gamma);
        }
        state->endBlock(reader);
    }
    return nullptr;
}

}  // namespace ostrel
