// The life of a node: create, copy, destroy, and the events at its inputs.
#include "tests/plugin_under_test.h"

#include "testhost/plugin/import_hook.h"

namespace testhost {
namespace {

// Reads the pointer-sized slot number index behind the record's values: 0 is the Color input, 1
// the Gamma input, 2 the output. The bytes are copied out with memcpy because Instance is opaque
// here, so no struct type has to match the plug-in's layout. The instance must not be null.
const void *handleAfterValues(Instance instance, int index) {
    const void *handle;
    std::memcpy(&handle, static_cast<const char *>(instance) + InstanceValuesEnd + index * sizeof(void *),
                sizeof handle);
    return handle;
}

using InstanceLife = NodeTest;

TEST_F(InstanceLife, CreateMakesColorAndGammaInputsThenTheOutput) {
    FakeNode *node = host.addNode();
    // A non-null marker, so that a success path writing null or a message into the argument would
    // both show.
    const char *error = "untouched";
    Instance instance = session.create(node, &error);
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(error, "untouched") << "success leaves the error argument alone";
    // The whole list is compared, so an extra call or another order of the three fails too.
    EXPECT_EQ(host.calls(), (Calls{
                                R"(createInput(node1, 3, "Color"))",
                                R"(createInput(node1, 2, "Gamma"))",
                                R"(createOutput(node1, 1, "Color"))",
                            }));
    // Asserted rather than expected, because the next lines index both inputs.
    ASSERT_EQ(node->inputs.size(), 2u);
    EXPECT_NE(node->inputs[0]->onEvent, nullptr);
    EXPECT_EQ(node->inputs[0]->onEvent, node->inputs[1]->onEvent) << "one callback for both inputs";
}

TEST_F(InstanceLife, NewRecordHoldsDefaultsAndTheHostsHandles) {
    FakeNode *node;
    Instance instance = newInstance(&node);
    // The record starts with two pointers, panel and then node; the values follow, and after them
    // the connection handles that handleAfterValues reads.
    const void *const *handles = HandlerSession::handles(instance);
    EXPECT_EQ(handles[0], nullptr) << "no panel yet";
    EXPECT_EQ(handles[1], node);
    EXPECT_EQ(ownValues(instance), defaultValues());
    EXPECT_EQ(handleAfterValues(instance, 0), node->input("Color"));
    EXPECT_EQ(handleAfterValues(instance, 1), node->input("Gamma"));
    EXPECT_EQ(handleAfterValues(instance, 2), node->outputs.at(0).get());
}

// Creating a node records three host calls, so the empty list here also relies on newInstance
// leaving the log cleared.
TEST_F(InstanceLife, DestroyWithoutPanelCallsNothing) {
    Instance instance = newInstance();
    session.destroy(instance);
    EXPECT_EQ(host.calls(), Calls{});
}

TEST_F(InstanceLife, CopyTakesColorAndGammaAndKeepsTheTargetsOwnHandles) {
    Instance source = newInstance();
    Instance target = newInstance();
    // Three color components and then gamma. The negative one and the one above 1 would reveal a
    // copy that clamps.
    const double wanted[4] = {0.5, -0.25, 3.0, 2.2};
    setOwnValues(source, wanted, wanted[3]);

    // A snapshot of the target's whole record. After the copy, the bytes before
    // InstanceValuesOffset and from InstanceValuesEnd on must equal it, so only the values between
    // them may change.
    unsigned char before[InstanceRecordSize];
    std::memcpy(before, target, InstanceRecordSize);
    EXPECT_EQ(session.copy(target, source), nullptr);
    EXPECT_EQ(ownValues(target), std::vector<double>(wanted, wanted + 4));
    EXPECT_EQ(std::memcmp(before, target, InstanceValuesOffset), 0) << "panel and node";
    EXPECT_EQ(
        std::memcmp(before + InstanceValuesEnd, static_cast<const char *>(target) + InstanceValuesEnd,
                    InstanceRecordSize - InstanceValuesEnd),
        0)
        << "connections";
    EXPECT_EQ(host.calls(), Calls{});
}

// A null on either side is no error: copy returns null, as it does on success, and the record that
// does exist keeps every byte.
TEST_F(InstanceLife, CopyWithANullRecordChangesNothing) {
    Instance instance = newInstance();
    unsigned char before[InstanceRecordSize];
    std::memcpy(before, instance, InstanceRecordSize);
    EXPECT_EQ(session.copy(instance, nullptr), nullptr);
    EXPECT_EQ(session.copy(nullptr, instance), nullptr);
    EXPECT_EQ(session.copy(nullptr, nullptr), nullptr);
    EXPECT_EQ(std::memcmp(before, instance, InstanceRecordSize), 0);
}

// Called through the plug-in's import slot in place of calloc, so its parameters and calling
// convention have to match calloc's.
void *OSTREL_CALL failingCalloc(size_t, size_t) { return nullptr; }

// The plug-in's calloc is rebound for this test only, so the plug-in itself
// sees its allocation fail.
TEST_F(InstanceLife, FailedAllocationReportsTheErrorAndCallsNothing) {
    void *original = nullptr;
    std::string error;
    ASSERT_TRUE(replaceImport(pluginUnderTest(), "calloc", reinterpret_cast<void *>(failingCalloc),
                              &original, &error))
        << error;
    const char *message = nullptr;
    Instance instance = session.create(host.addNode(), &message);
    void *restored = nullptr;
    // The real calloc goes back before any result is checked, so that the last check, and the
    // tests after this one, can allocate again.
    ASSERT_TRUE(replaceImport(pluginUnderTest(), "calloc", original, &restored, &error)) << error;

    EXPECT_EQ(instance, nullptr);
    EXPECT_STREQ(message, "Couldn't allocate memory for instance.");
    // No input or output may be made for a node whose record could not be allocated, so the
    // allocation has to come before the first host call.
    EXPECT_EQ(host.calls(), Calls{});
    EXPECT_NE(session.create(host.addNode()), nullptr) << "allocation works again";
}

// Both records are alive at once, so equal addresses would mean that nodes share one. Destroying
// both then shows that each can be released separately.
TEST_F(InstanceLife, EachNodeGetsItsOwnRecord) {
    Instance first = newInstance();
    Instance second = newInstance();
    EXPECT_NE(first, second);
    session.destroy(first);
    session.destroy(second);
}

// --- Events at the inputs ----------------------------------------------------

// What an event at either input of node1 makes the plug-in call, by whether
// the node has a panel and whether the last interface activation found the
// "Instance Update" service. The module keeps that service for all nodes, so
// every case sets it by an interface activation of its own, whatever ran
// before in this process.
struct InputEventCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char *name;
    bool panelBuilt;
    bool updateService;
    // Each of these types, at each of the two inputs, must lead to the same calls.
    std::vector<int32_t> eventTypes;
    // What a single event causes, in order; empty where nothing may be called.
    Calls calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const InputEventCase &c, std::ostream *out) { *out << c.name; }

const char RefreshPanel[] = "refreshPanel(panel1)";
const char InstanceUpdate[] = R"(instanceUpdate("NodeHandler", instance(node1)))";

// Only type 2 leads to instanceUpdate, and only with the service found. A built panel is refreshed
// at every listed type, before any instanceUpdate.
const InputEventCase inputEventCases[] = {
    {"NoPanelNoUpdateService", false, false, {0, 1, 2, 3, -1}, {}},
    {"NoPanelDataChange", false, true, {2}, {InstanceUpdate}},
    {"NoPanelOtherEvents", false, true, {0, 1, 3, -1}, {}},
    {"PanelDataChange", true, true, {2}, {RefreshPanel, InstanceUpdate}},
    {"PanelOtherEvents", true, true, {0, 1, 3, -1}, {RefreshPanel}},
    {"PanelNoUpdateService", true, false, {0, 1, 2, 3, -1}, {RefreshPanel}},
};

class InputEvent : public NodeTest, public ::testing::WithParamInterface<InputEventCase> {};

TEST_P(InputEvent, ReturnsOneAndCallsWhatThePanelAndTheServicesCallFor) {
    const InputEventCase &c = GetParam();
    FakeNode *node;
    Instance instance = newInstance(&node);
    InterfaceSession interface(pluginUnderTest(), host);
    if (c.panelBuilt) {
        ASSERT_EQ(interface.activate(instance), ActivateOk);
        ASSERT_EQ(host.nameOf(interface.panel()), "panel1");
        // The panel can only be built while the services are there, so the service goes away
        // afterwards. The second activation then fails and leaves the panel in place.
        if (!c.updateService) {
            host.removeService("Instance Update");
            ASSERT_EQ(interface.activate(instance), ActivateMissingService);
        }
    } else if (c.updateService) {
        // Another node's panel, so that a refresh of any panel but the node's own shows.
        ASSERT_EQ(interface.activate(newInstance()), ActivateOk);
    } else {
        // The failing activation makes the module forget a service that an earlier test may have
        // left it with.
        host.removeService("Instance Update");
        ASSERT_EQ(interface.activate(instance), ActivateMissingService);
    }
    // Drops the calls of the setup, so that the first event is compared with its own calls alone.
    host.takeCalls();
    for (const int32_t type : c.eventTypes) {
        for (const char *input : {"Color", "Gamma"}) {
            SCOPED_TRACE(std::string(input) + " event " + std::to_string(type));
            EXPECT_EQ(session.inputEvent(node->input(input), instance, type), 1);
            // Taking the calls also empties the log, so every round of the loop starts from
            // nothing.
            EXPECT_EQ(host.takeCalls(), c.calls);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputEvent, ::testing::ValuesIn(inputEventCases),
                         [](const auto &param) { return std::string(param.param.name); });

// A later activation that fails leaves the service pointers null while the
// host's tables still hold the node's functions; nothing may call through them.
class AfterFailedReactivation : public NodeTest, public ::testing::WithParamInterface<const char *> {};

// The existing record dates from before the failure and the created one from after it, so copy and
// destroy meet both kinds.
TEST_P(AfterFailedReactivation, CreateCopyAndDestroyStillWork) {
    Instance existing = newInstance();
    host.removeService(GetParam());
    ASSERT_EQ(session.activate(3), ActivateMissingService);
    host.takeCalls();
    Instance created = session.create(host.addNode());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(session.copy(created, existing), nullptr);
    session.destroy(created);
    session.destroy(existing);
}

// Ten characters tell the two cases apart, "NodeInputF" and "NodeOutput", and leave out the space,
// which a test name may not contain.
INSTANTIATE_TEST_SUITE_P(Services, AfterFailedReactivation,
                         ::testing::Values("NodeInputFuncs 3", "NodeOutputFuncs 2"),
                         [](const auto &param) { return std::string(param.param).substr(0, 10); });

}  // namespace
}  // namespace testhost
