// The plug-in driven through the host's own declarations (tests/host_abi.h)
// rather than its header: a small host of its own, with nothing of
// host/host_api.h or the test host, that activates both servers, creates
// nodes, evaluates samples, edits values through the panel's callbacks,
// saves, loads, copies and destroys. Each function crosses the interface in
// the host's calling convention and each record has the host's layout, so a
// plug-in built from a header the real host does not match (another calling
// convention on 32-bit Windows, a slot moved) fails here, whatever the rest
// of the suite, which shares the plug-in's header, makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/host_abi.h"
#include "tests/plugin_file.h"

namespace {

using namespace host_abi;
using Calls = std::vector<std::string>;

// --- The host's objects ---------------------------------------------------------

struct HostInput {
    std::string name;
    InputEvent onEvent;
    // Starts false in createInput. While it is false, evaluateInput leaves the plug-in's buffer as
    // it was, so a test must set it before the input's values count.
    bool connected;
    double values[3];
};
struct HostValue {
    // False from value initialisation until setOutputValue runs, which tells an output that was
    // never written from one that received zeros.
    bool set;
    double values[3];
};
struct HostPanel {
    // The plug-in's own table, kept by pointer and not copied: valueId walks it long after
    // describePanel returned, so the rows must stay valid until then.
    const PanelRow *data;
    PanelGet get;
    PanelSet set;
    void *viewed;
    void *panelData;
};
struct Block {
    uint32_t id;
    std::vector<float> floats;
};
struct Scene {
    std::vector<Block> blocks;
    // readFloats also reads from this index. findBlock moves it past blocks the table does not
    // name but leaves it on the one it reports; only endLoadedBlock steps past that one.
    size_t next = 0;  // the block a load enters next
};

// What the plug-in did to the host, in order; and the host's objects, which
// live until the test ends.
Calls calls;
// Each object has its own allocation because its address is the handle the plug-in keeps: the
// vector may grow and move its pointers, but the handles stay valid.
std::vector<std::unique_ptr<HostInput>> inputs;
std::vector<std::unique_ptr<HostPanel>> panels;
// Null outside the fixture's evaluate(), so an input evaluated at any other moment fails the
// comparison in evaluateInput.
const Sample *currentSample = nullptr;
int nodeHandle;  // the address is the handle of the one node the host shows

HostInput *inputNamed(const std::string &name) {
    // The first match wins. With several nodes created, this finds the input of the earliest one,
    // since createInput appends.
    for (const auto &input : inputs) {
        if (input->name == name) return input.get();
    }
    return nullptr;
}

// --- The services, in the host's convention --------------------------------------

void *HOST_ABI_CALL createInput(void *node, int32_t type, const char *name, InputEvent onEvent) {
    calls.push_back("createInput(" + std::to_string(type) + ", " + name + ")");
    EXPECT_EQ(node, &nodeHandle);
    inputs.push_back(std::make_unique<HostInput>(HostInput{name, onEvent, false, {}}));
    return inputs.back().get();
}
void HOST_ABI_CALL evaluateInput(void *input, Sample *sample, void *values) {
    auto *in = static_cast<HostInput *>(input);
    calls.push_back("evaluateInput(" + in->name + ")");
    EXPECT_EQ(sample, currentSample) << "the sample is passed on as the host handed it in";
    // The name decides the size: 8 bytes for Gamma, 24 for any other input. Writing three doubles
    // for Gamma could overrun a buffer meant for one.
    if (in->connected) std::memcpy(values, in->values, (in->name == "Gamma" ? 1 : 3) * sizeof(double));
}
int32_t HOST_ABI_CALL isConnected(void *input) { return static_cast<HostInput *>(input)->connected; }

int outputHandle;
void *HOST_ABI_CALL createOutput(void *node, int32_t type, const char *name) {
    calls.push_back("createOutput(" + std::to_string(type) + ", " + name + ")");
    EXPECT_EQ(node, &nodeHandle);
    return &outputHandle;
}
void HOST_ABI_CALL setOutputValue(void *value, const void *values) {
    calls.push_back("setOutputValue");
    auto *out = static_cast<HostValue *>(value);
    out->set = true;
    std::memcpy(out->values, values, sizeof out->values);
}

const char *HOST_ABI_CALL nodeTitle(void *node) {
    calls.push_back("nodeTitle");
    EXPECT_EQ(node, &nodeHandle);
    return "Ostrel (1)";
}
void HOST_ABI_CALL refreshNode(void *) { calls.push_back("refreshNode"); }

void HOST_ABI_CALL instanceUpdate(const char *className, void *) {
    calls.push_back(std::string("instanceUpdate(") + className + ")");
}

void *HOST_ABI_CALL createPanel(int32_t kind, const PanelRow *) {
    calls.push_back("createPanel(" + std::to_string(kind) + ")");
    // make_unique without arguments zeroes the record, so getPanelData returns null until
    // setPanelData has run, and valueId finds no table until describePanel has.
    panels.push_back(std::make_unique<HostPanel>());
    return panels.back().get();
}
void HOST_ABI_CALL destroyPanel(void *panel) {
    calls.push_back("destroyPanel");
    // Expects the panel created last. The record stays in the list, so a reference to it held by a
    // test remains valid until the next SetUp clears the list.
    EXPECT_EQ(panel, panels.back().get());
}
void HOST_ABI_CALL describePanel(void *panel, const PanelRow *data, PanelGet get, PanelSet set) {
    calls.push_back("describePanel");
    auto *p = static_cast<HostPanel *>(panel);
    p->data = data;
    p->get = get;
    p->set = set;
}
void HOST_ABI_CALL hintPanel(void *, uint32_t id, const uintptr_t *) {
    calls.push_back("hintPanel(" + std::to_string(id) + ")");
}
void *HOST_ABI_CALL getPanelData(void *panel, uint32_t) {
    // Not logged, and neither is isConnected: the plug-in may ask as often as it likes without
    // changing the call lists the tests compare.
    return static_cast<HostPanel *>(panel)->panelData;
}
void HOST_ABI_CALL setPanelData(void *panel, uint32_t id, void *data) {
    calls.push_back("setPanelData(" + std::to_string(id) + ")");
    static_cast<HostPanel *>(panel)->panelData = data;
}
void HOST_ABI_CALL viewInstance(void *panel, void *instance) {
    calls.push_back("viewInstance");
    static_cast<HostPanel *>(panel)->viewed = instance;
}
void HOST_ABI_CALL refreshPanel(void *) { calls.push_back("refreshPanel"); }

// The slots the host leaves undefined, and the services the plug-in looks up
// but never calls.
void HOST_ABI_CALL undefinedSlot() {
    // Records a failure and returns, so the test goes on and its later checks still report.
    ADD_FAILURE() << "the plug-in called a slot the host leaves undefined";
}
const void *const undefined = reinterpret_cast<const void *>(undefinedSlot);
const void *untouchedService[16];  // every slot undefined (filled by the fixture)

// These tables are initialised by position, so each function must stand at the slot its record in
// host_abi.h gives it; here slot 1 is the undefined one.
const InputService inputService = {createInput, undefined, evaluateInput, isConnected};
const OutputService outputService = {createOutput, undefined, setOutputValue};
const NodeService nodeService = {
    nodeTitle, {undefined, undefined, undefined, undefined, undefined}, refreshNode};
const PanelService panelService = {
    {undefined, undefined}, createPanel,  destroyPanel,           describePanel, hintPanel,
    getPanelData,           setPanelData, {undefined, undefined}, viewInstance,  refreshPanel};

// The tables are const objects and the casts only fit the lookup's return type, so the plug-in may
// read through these pointers but must not write.
void *HOST_ABI_CALL lookup(const char *name, int32_t usage) {
    EXPECT_EQ(usage, 0) << name;
    const std::string wanted = name;
    if (wanted == InputServiceName) return const_cast<InputService *>(&inputService);
    if (wanted == OutputServiceName) return const_cast<OutputService *>(&outputService);
    if (wanted == NodeServiceName) return const_cast<NodeService *>(&nodeService);
    if (wanted == PanelServiceName) return const_cast<PanelService *>(&panelService);
    if (wanted == InstanceUpdateName) return reinterpret_cast<void *>(instanceUpdate);
    // Looking these three up is allowed, but they share one table of undefined slots, so calling
    // into any of them fails the test.
    if (wanted == ItemInfoName || wanted == LightInfoName || wanted == ObjectInfoName) {
        return untouchedService;
    }
    ADD_FAILURE() << "the plug-in looked up " << wanted;
    return nullptr;
}

// --- Scene data ----------------------------------------------------------------------

void HOST_ABI_CALL beginBlock(void *context, const BlockRow *row, int32_t) {
    static_cast<Scene *>(context)->blocks.push_back({row->id, {}});
}
void HOST_ABI_CALL writeFloats(void *context, const float *values, int32_t count) {
    // Successive writes add to the block begun last: three writes of one float give the same block
    // as one write of three. beginBlock must have run first, as back() needs a block.
    auto &floats = static_cast<Scene *>(context)->blocks.back().floats;
    floats.insert(floats.end(), values, values + count);
}
void HOST_ABI_CALL endSavedBlock(void *) {}

uint32_t HOST_ABI_CALL findBlock(void *context, const BlockRow *table) {
    auto *scene = static_cast<Scene *>(context);
    // Blocks the table does not name are skipped. With blocks 7 and 9 and a table naming only 9,
    // next goes from 0 to 1 and 9 is returned. Without an endBlock call, the next search reports
    // the same block again.
    for (; scene->next < scene->blocks.size(); ++scene->next) {
        for (const BlockRow *row = table; row->id != 0; ++row) {
            if (row->id == scene->blocks[scene->next].id) return row->id;
        }
    }
    return 0;
}
int32_t HOST_ABI_CALL readFloats(void *context, float *values, int32_t count) {
    auto *scene = static_cast<Scene *>(context);
    const std::vector<float> &floats = scene->blocks[scene->next].floats;
    // Delivers at most what the block holds: asked for 3 with one float stored, it copies and
    // reports 1. Each call starts at the block's first float, as no position is kept within a
    // block.
    const int32_t delivered = std::min<int32_t>(count, static_cast<int32_t>(floats.size()));
    std::memcpy(values, floats.data(), delivered * sizeof(float));
    return delivered;
}
void HOST_ABI_CALL endLoadedBlock(void *context) { ++static_cast<Scene *>(context)->next; }

// --- The host's part ---------------------------------------------------------------------

const Module &module() { return *static_cast<const Module *>(testhost::pluginUnderTestRecord()); }

const Server *server(const char *className) {
    for (const Server *row = module().servers; row->className != nullptr; ++row) {
        if (std::string(row->className) == className) return row;
    }
    return nullptr;
}

class HostInterface : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        inputs.clear();
        panels.clear();
        // Done before activation, which is the first time in the test that the plug-in receives
        // lookup and could be handed this array.
        std::fill(std::begin(untouchedService), std::end(untouchedService), undefined);
        ASSERT_EQ(module().syncWord, SyncWord);
        handler = server("NodeHandler");
        interface = server("NodeInterface");
        ASSERT_NE(handler, nullptr);
        ASSERT_NE(interface, nullptr);
        // The records start out null and are linked here, so the null checks after activation show
        // which functions the plug-in really filled in.
        local = {&instances, nullptr, &notify, nullptr};
        ASSERT_EQ(handler->activate(HandlerVersion, lookup, &local, nullptr), 0);
        ASSERT_NE(instances.create, nullptr);
        ASSERT_NE(instances.destroy, nullptr);
        ASSERT_NE(instances.copy, nullptr);
        ASSERT_NE(instances.load, nullptr);
        ASSERT_NE(instances.save, nullptr);
        ASSERT_NE(local.evaluate, nullptr);
        ASSERT_NE(notify.first, nullptr);
        // Drops whatever activation logged, so a test's expected call list starts from its own
        // first action.
        calls.clear();
    }

    void TearDown() override {
        // Destroys the nodes a test left alive. The inputs and panels are still there at this
        // point, because only the next SetUp clears them, so a plug-in may still close its panel
        // here.
        for (void *instance : live) instances.destroy(instance);
    }

    void *create() {
        const char *error = nullptr;
        void *instance = instances.create(nullptr, &nodeHandle, &error);
        EXPECT_NE(instance, nullptr) << (error ? error : "");
        if (instance != nullptr) live.push_back(instance);
        return instance;
    }
    void destroy(void *instance) {
        instances.destroy(instance);
        // The instance must come from create() and not have been destroyed yet: if it is not in
        // the list, find returns end(), which erase does not accept.
        live.erase(std::find(live.begin(), live.end(), instance));
    }

    // One sample with an open gate; what the output received.
    HostValue evaluate(void *instance) {
        Sample sample;
        // The fill has to come before the gate is set, or it would overwrite it. Any non-null gate
        // counts as open, and the sample's own address serves as one.
        std::memset(&sample, 0xA5, sizeof sample);
        sample.gate = &sample;
        currentSample = &sample;
        HostValue value{};
        local.evaluate(instance, &sample, nullptr, &value);
        currentSample = nullptr;
        return value;
    }

    // The panel's value id of the data row `name`.
    static uint32_t valueId(const HostPanel &panel, const char *name) {
        for (const PanelRow *row = panel.data; row != nullptr && row->id != 0; ++row) {
            if (std::string(row->name) == name) return row->id;
        }
        ADD_FAILURE() << "no data row " << name;
        // 0 ends a table, so it can never be the id of a real row.
        return 0;
    }
    static std::vector<double> got(const HostPanel &panel, void *instance, const char *name, int count) {
        const auto *values = static_cast<const double *>(panel.get(instance, valueId(panel, name)));
        // A null answer becomes an empty vector, which differs from any expected list of values,
        // so the comparison fails instead of reading through null.
        if (values == nullptr) return {};
        return std::vector<double>(values, values + count);
    }

    const Server *handler = nullptr;
    const Server *interface = nullptr;
    InstanceTable instances{};
    NotifyTable notify{};
    HandlerLocal local{};
    std::vector<void *> live;
};

TEST_F(HostInterface, TheModuleStartsAndShutsDown) {
    for (int call = 0; call < 2; ++call) EXPECT_EQ(module().startup(), 4u);
    module().shutdown(4);
    EXPECT_EQ(calls, Calls{});
}

TEST_F(HostInterface, ANodeIsCreatedEvaluatedAndDestroyed) {
    void *instance = create();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(calls, (Calls{"createInput(3, Color)", "createInput(2, Gamma)", "createOutput(1, Color)"}));
    HostInput *color = inputNamed("Color");
    HostInput *gamma = inputNamed("Gamma");
    ASSERT_NE(color, nullptr);
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(color->onEvent, gamma->onEvent);

    color->connected = gamma->connected = true;
    const double colorValues[3] = {0.25, 1, 4};
    std::memcpy(color->values, colorValues, sizeof colorValues);
    gamma->values[0] = 2;
    calls.clear();
    HostValue value = evaluate(instance);
    EXPECT_EQ(calls, (Calls{"evaluateInput(Gamma)", "evaluateInput(Color)", "setOutputValue"}));
    ASSERT_TRUE(value.set);
    // The expected values are the colors raised to 1/gamma. With gamma 2 these are square roots:
    // 0.25 gives 0.5, 1 stays 1 and 4 gives 2.
    EXPECT_EQ(std::vector<double>(value.values, value.values + 3), (std::vector<double>{0.5, 1, 2}));

    // A closed gate: nothing is evaluated.
    Sample closed{};
    HostValue untouched{};
    calls.clear();
    // The braces zero the whole sample, so its gate is null and the output must stay unset.
    local.evaluate(instance, &closed, nullptr, &untouched);
    EXPECT_FALSE(untouched.set);

    notify.first(nullptr, 0);
    notify.second(nullptr);
    notify.third(nullptr, 0, 1.5);
    EXPECT_EQ(color->onEvent(instance, nullptr, 1, 0), 1);
    destroy(instance);
    // The log was last cleared before the closed-gate evaluation, so this covers that call, the
    // three notify functions, the type 1 event and the destruction: none may call a logged
    // service.
    EXPECT_EQ(calls, Calls{});
}

TEST_F(HostInterface, ThePanelEditsAndTheSceneKeepsTheValues) {
    void *first = create();
    ASSERT_NE(first, nullptr);
    InterfaceLocal request = {first, nullptr, nullptr, nullptr};
    calls.clear();
    ASSERT_EQ(interface->activate(InterfaceVersion, lookup, &request, nullptr), 0);
    EXPECT_EQ(calls, (Calls{"nodeTitle", "createPanel(1)", "describePanel", "hintPanel(0)",
                            "viewInstance", "setPanelData(0)"}));
    ASSERT_EQ(panels.size(), 1u);
    ASSERT_EQ(request.panel, panels[0].get());
    const HostPanel &panel = *panels[0];
    EXPECT_EQ(panel.viewed, first);
    ASSERT_NE(panel.get, nullptr);
    ASSERT_NE(panel.set, nullptr);

    // All four values are exact as floats, so they survive the narrowing of a save and can be
    // compared for equality after the load.
    double color[3] = {0.25, 0.0625, 4};
    double gamma = 0.5;
    EXPECT_EQ(panel.set(first, valueId(panel, "Color"), color), 1);
    EXPECT_EQ(panel.set(first, valueId(panel, "Gamma"), &gamma), 1);
    EXPECT_EQ(got(panel, first, "Color", 3), (std::vector<double>{0.25, 0.0625, 4}));
    EXPECT_EQ(got(panel, first, "Gamma", 1), (std::vector<double>{0.5}));
    // No input is connected here, so the node's own values count. Gamma 0.5 gives the exponent
    // 1/0.5 = 2: 0.25 becomes 0.0625, 0.0625 becomes 0.00390625 and 4 becomes 16.
    const HostValue own = evaluate(first);
    ASSERT_TRUE(own.set);
    EXPECT_EQ(std::vector<double>(own.values, own.values + 3),
              (std::vector<double>{0.0625, 0.00390625, 16}));

    // An event at an input keeps the panel current and passes a data change on.
    calls.clear();
    EXPECT_EQ(inputNamed("Color")->onEvent(first, nullptr, 2, 0), 1);
    EXPECT_EQ(calls, (Calls{"refreshPanel", "instanceUpdate(NodeHandler)"}));

    // Saved, and loaded into a new node; copied into another.
    Scene scene;
    const SaveState saving = {nullptr, &scene, {}, writeFloats, {}, beginBlock, endSavedBlock};
    EXPECT_EQ(instances.save(first, &saving), nullptr);
    EXPECT_EQ(scene.blocks.size(), 2u);
    void *loaded = create();
    // The same scene can be loaded straight away, because saving only appends blocks and leaves
    // next at 0.
    const LoadState loading = {nullptr, &scene, {}, readFloats, {}, findBlock, endLoadedBlock};
    EXPECT_EQ(instances.load(loaded, &loading), nullptr);
    // The callbacks take the instance as an argument, so the first node's panel can read the
    // values of a node that has no panel.
    EXPECT_EQ(got(panel, loaded, "Color", 3), (std::vector<double>{0.25, 0.0625, 4}));
    EXPECT_EQ(got(panel, loaded, "Gamma", 1), (std::vector<double>{0.5}));
    void *copied = create();
    EXPECT_EQ(instances.copy(copied, first), nullptr);
    EXPECT_EQ(got(panel, copied, "Color", 3), (std::vector<double>{0.25, 0.0625, 4}));

    // The panel goes with its node.
    calls.clear();
    // Must come after the last use of the panel's callbacks. The loaded and copied nodes have no
    // panel and stay for TearDown, so exactly one destroyPanel is expected.
    destroy(first);
    EXPECT_EQ(calls, Calls{"destroyPanel"});
}

}  // namespace
