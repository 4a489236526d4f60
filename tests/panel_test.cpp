// The node's panel: interface activation, the tables and hints the host
// receives, the get, set and change callbacks, and how the node's life cycle
// treats the panel.
#include "tests/plugin_under_test.h"

#include "testhost/hosts/panel_hints.h"

namespace testhost {
namespace {

// Column stride of the tables that expectRows reads as raw bytes, so one test covers both the
// 4-byte and the 8-byte pointer layout.
constexpr size_t Pointer = sizeof(void *);

// The log of an activation that gets as far as the services. Both lookups are expected in this
// order even when the first one finds nothing.
const Calls TwoLookups = {R"(lookup("Instance Update", 0))", R"(lookup("LWXPanel 2", 0))"};

// Takes `calls` by value, so appending works on a copy and shared constants such as TwoLookups
// keep their contents.
Calls with(Calls calls, const Calls &more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// Must stay below TwoLookups: both are built at run time, and within one source file such
// constants are initialised in the order they are defined. Tests compare the whole log with this
// list, so an extra, missing or reordered host call fails them.
const Calls FirstBuild = with(TwoLookups, {
                                              "nodeTitle(node1)",
                                              "createPanel(1)",
                                              "describePanel(panel1)",
                                              "hintPanel(panel1, 0)",
                                              "viewInstance(panel1, instance(node1))",
                                              "setPanelData(panel1, 0, instance(node1))",
                                          });

// Reads the first handle slot of the instance itself, not the local record the host got back, so a
// test can tell what the node remembers from what an activation returned. Null means the node
// holds no panel.
PanelId panelOf(Instance instance) {
    return static_cast<PanelId>(const_cast<void *>(HandlerSession::handles(instance)[0]));
}

// Each test starts with a node and its instance but no activation, so it decides itself when the
// panel is built. Tests about activation call interface.activate directly; those that need a
// finished panel go through build().
class Panel : public NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        instance = newInstance(&node);
    }

    // Builds the panel into `panel` and takes the calls of that off the log.
    // A test that needs the panel cannot go on without it, so a failure here
    // is fatal: call it as ASSERT_NO_FATAL_FAILURE(build()).
    void build() {
        ASSERT_EQ(interface.activate(instance), ActivateOk);
        host.takeCalls();
        panel = host.panel(interface.panel());
        ASSERT_NE(panel, nullptr) << "the activation left no panel the host made";
    }

    // The hint words begin with the change callback's tag and the callback follows as word 1, so
    // the size is checked before that word is read. Null when there is no panel or no such word.
    // The parameter hides the member of the same name.
    PanelChangeFunc changeCallback(const FakePanel *panel) const {
        return panel && panel->hints.size() > 1 ? reinterpret_cast<PanelChangeFunc>(panel->hints[1])
                                                : nullptr;
    }

    // Uses the base fixture's host, which exists by now because a base class is constructed before
    // the members of the class derived from it.
    InterfaceSession interface { pluginUnderTest(), host };
    FakeNode *node = nullptr;
    Instance instance = nullptr;
    FakePanel *panel = nullptr;  // what build() built
};

// --- Activation ------------------------------------------------------------

class PanelVersions : public Panel, public ::testing::WithParamInterface<int32_t> {};

// The activation fills the panel and the two unused fields and must leave the rest of the local
// record alone. That is why the slot check starts at 4 here, while the missing-service test, where
// nothing may be written, starts at 1.
TEST_P(PanelVersions, FirstActivationBuildsThePanelInOrder) {
    EXPECT_EQ(interface.activate(instance, GetParam()), ActivateOk);
    EXPECT_EQ(host.calls(), FirstBuild);
    ASSERT_NE(interface.panel(), nullptr);
    EXPECT_EQ(host.nameOf(interface.panel()), "panel1");
    EXPECT_EQ(interface.local.record.unused2, nullptr);
    EXPECT_EQ(interface.local.record.unused3, nullptr);
    EXPECT_EQ(panelOf(instance), interface.panel()) << "the instance keeps its panel";
    EXPECT_EQ(interface.local.record.instance, instance) << "slot 0 is the host's";
    for (int slot = 4; slot < HostTableSlots; ++slot)
        EXPECT_TRUE(interface.untouched(slot)) << "slot " << slot;
}

// The first activation's calls are taken off the log, so what remains belongs to the second one
// alone: the services are looked up again, but no title is asked for and no second panel is
// created.
TEST_P(PanelVersions, LaterActivationsHandBackThePanelAfterTheLookups) {
    ASSERT_EQ(interface.activate(instance, GetParam()), ActivateOk);
    const PanelId first = interface.panel();
    host.takeCalls();
    EXPECT_EQ(interface.activate(instance, GetParam()), ActivateOk);
    EXPECT_EQ(host.calls(), TwoLookups);
    EXPECT_EQ(interface.panel(), first);
    EXPECT_EQ(interface.local.record.unused2, nullptr);
    EXPECT_EQ(interface.local.record.unused3, nullptr);
}

// The same results are expected for each value, so the version the host passes must not change
// what an activation does.
INSTANTIATE_TEST_SUITE_P(Versions, PanelVersions, ::testing::Values(0, 3, 99));

// The missing local record has to be noticed before the lookups, hence the empty log.
TEST_F(Panel, NullLocalRecordLooksNothingUp) {
    EXPECT_EQ(interface.activateWithoutLocal(), ActivateNoLocal);
    EXPECT_EQ(host.calls(), Calls{});
}

// Here the lookups do run, and the result is still ActivateOk: having no instance is answered with
// a null panel, not with an error code.
TEST_F(Panel, NullInstanceGetsNoPanel) {
    EXPECT_EQ(interface.activate(nullptr), ActivateOk);
    EXPECT_EQ(host.calls(), TwoLookups);
    EXPECT_EQ(interface.local.record.panel, nullptr);
    EXPECT_EQ(interface.local.record.unused2, nullptr);
    EXPECT_EQ(interface.local.record.unused3, nullptr);
}

class PanelMissingService : public Panel,
                            public ::testing::WithParamInterface<std::vector<const char *>> {};

// Slot 0 is left out of the check because the host fills it with the instance before the call.
TEST_P(PanelMissingService, BothLookupsThenFailureWithTheLocalRecordUntouched) {
    for (const char *service : GetParam()) host.removeService(service);
    EXPECT_EQ(interface.activate(instance), ActivateMissingService);
    EXPECT_EQ(host.calls(), TwoLookups);
    for (int slot = 1; slot < HostTableSlots; ++slot)
        EXPECT_TRUE(interface.untouched(slot)) << "slot " << slot;
    EXPECT_EQ(panelOf(instance), nullptr);
}

// Each service missing alone, then both, so that neither lookup can hide a failure of the other.
INSTANTIATE_TEST_SUITE_P(Services, PanelMissingService,
                         ::testing::Values(std::vector<const char *>{"Instance Update"},
                                           std::vector<const char *>{"LWXPanel 2"},
                                           std::vector<const char *>{"Instance Update", "LWXPanel 2"}));

// A host that cannot create a panel is not an activation error: the result stays ActivateOk with a
// null panel, and nothing after createPanel is called. As the instance keeps no panel, the next
// activation runs the full build again.
TEST_F(Panel, FailedCreationLeavesNoPanelAndTheNextActivationRetries) {
    host.panelCreationFails = true;
    EXPECT_EQ(interface.activate(instance), ActivateOk);
    EXPECT_EQ(host.calls(), with(TwoLookups, {"nodeTitle(node1)", "createPanel(1)"}));
    EXPECT_EQ(interface.local.record.panel, nullptr);
    EXPECT_EQ(interface.local.record.unused2, nullptr);
    EXPECT_EQ(interface.local.record.unused3, nullptr);
    EXPECT_EQ(panelOf(instance), nullptr);

    host.panelCreationFails = false;
    host.takeCalls();
    EXPECT_EQ(interface.activate(instance), ActivateOk);
    EXPECT_EQ(host.calls(), FirstBuild);
    EXPECT_NE(interface.panel(), nullptr);
}

// One session serves both instances and reports the panel of its latest activation, so the first
// id has to be saved before the second call.
TEST_F(Panel, EachInstanceGetsItsOwnPanel) {
    Instance other = newInstance();
    ASSERT_EQ(interface.activate(instance), ActivateOk);
    const PanelId first = interface.panel();
    ASSERT_EQ(interface.activate(other), ActivateOk);
    EXPECT_NE(interface.panel(), first);
    EXPECT_EQ(host.panel(interface.panel())->viewed, other);
}

// --- What the host receives --------------------------------------------------

TEST_F(Panel, HintsAreTenWordsWithTheChangeCallbackAndTheTitle) {
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_EQ(panel->hints.size(), 10u);
    // Compared as an address: the hint must point at the node's own title text, and an equal copy
    // elsewhere would fail.
    const uintptr_t title = reinterpret_cast<uintptr_t>(node->title.c_str());
    // Word 1 is copied from the actual hints because the callback's address cannot be known
    // beforehand. The comparison therefore proves nothing about it, and the separate check for
    // zero below is needed.
    const std::vector<uintptr_t> expected = {
        ChangeCallbackHint, panel->hints[1], TitleHint, 0, title, 0, ColorControlHint, ColorValueId, 0, 0,
    };
    EXPECT_EQ(panel->hints, expected);
    EXPECT_NE(panel->hints[1], 0u);
}

// Reads the table as bytes instead of through Row, so a mistake in the declared layout cannot
// cancel itself out. A row is three pointers wide: with 8-byte pointers the id is at 0, the text
// at 8 and the kind at 16, the second row starts at 24, and the terminating row fills bytes 48 to
// 71.
template <typename Row>
void expectRows(const Row *rows, const char *what) {
    SCOPED_TRACE(what);
    ASSERT_NE(rows, nullptr);
    struct Expected {
        uint32_t id;
        const char *text;
        const char *kind;
    };
    const Expected expected[] = {{ColorValueId, "Color", "color"}, {GammaValueId, "Gamma", "float"}};
    const size_t rowSize = 3 * Pointer;
    const char *bytes = reinterpret_cast<const char *>(rows);
    for (size_t i = 0; i < 2; ++i) {
        const char *row = bytes + i * rowSize;
        uint32_t id;
        const char *text;
        const char *kind;
        // Copied out with memcpy, which needs neither alignment nor an object of the matching type
        // at that address.
        std::memcpy(&id, row, sizeof id);
        std::memcpy(&text, row + Pointer, sizeof text);
        std::memcpy(&kind, row + 2 * Pointer, sizeof kind);
        EXPECT_EQ(id, expected[i].id);
        EXPECT_STREQ(text, expected[i].text);
        EXPECT_STREQ(kind, expected[i].kind);
        // A 4-byte id leaves a gap before the text only when pointers take 8 bytes; with 4-byte
        // pointers the text follows directly.
        if (Pointer == 8) {
            EXPECT_EQ(std::memcmp(row + 4, "\0\0\0\0", 4), 0) << "padding after the id";
        }
    }
    for (size_t i = 0; i < rowSize; ++i) EXPECT_EQ(bytes[2 * rowSize + i], 0) << "terminating row";
}

TEST_F(Panel, ControlAndDataTablesNameColorAndGamma) {
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(panel->kind, 1);
    expectRows(panel->controls, "controls");
    expectRows(panel->data, "data");
    EXPECT_NE(static_cast<const void *>(panel->controls), static_cast<const void *>(panel->data));
    EXPECT_EQ(panel->viewed, instance);
    EXPECT_EQ(panel->dataById.at(0), instance);
}

// --- Get and set -------------------------------------------------------------

struct GetCase {
    uint32_t id;
    const char *input;
    int valueIndex;  // into the node's values: color at 0, gamma at 3
};

void PrintTo(const GetCase &c, std::ostream *out) { *out << c.input << " (value id " << c.id << ")"; }

class PanelGet : public Panel, public ::testing::WithParamInterface<GetCase> {};

TEST_P(PanelGet, OffersTheValueOnlyWhileItsInputIsFree) {
    ASSERT_NO_FATAL_FAILURE(build());
    const GetCase &c = GetParam();
    // The get callback must hand out this very address inside the instance, not a copy of the
    // value.
    const void *value = HandlerSession::values(instance) + c.valueIndex;

    EXPECT_EQ(host.userGet(interface.panel(), c.id), value);
    node->input(c.input)->connected = true;
    EXPECT_EQ(host.userGet(interface.panel(), c.id), nullptr);
    const std::string asked = "isInputConnected(node1." + std::string(c.input) + ")";
    // The log is not cleared between the two gets, so it holds one question for each: the
    // connection is asked about anew every time and not remembered.
    EXPECT_EQ(host.calls(), (Calls{asked, asked})) << "only the input of the value asked for";
}

INSTANTIATE_TEST_SUITE_P(Values, PanelGet,
                         ::testing::Values(GetCase{ColorValueId, "Color", 0},
                                           GetCase{GammaValueId, "Gamma", 3}));

// An unknown id is turned down before the host is asked about a connection, so the log stays
// empty. The array has three elements, enough for a colour if a set were to read it.
TEST_F(Panel, GetAndSetIgnoreOtherIds) {
    ASSERT_NO_FATAL_FAILURE(build());
    const double values[3] = {9, 9, 9};
    for (uint32_t id : {0u, 1u, 0x8000u, 0x8003u, 0x18001u}) {
        EXPECT_EQ(host.userGet(interface.panel(), id), nullptr) << id;
        EXPECT_EQ(host.userSet(interface.panel(), id, values), 0) << id;
    }
    EXPECT_EQ(ownValues(instance), defaultValues());
    EXPECT_EQ(host.calls(), Calls{});
}

TEST_F(Panel, SetStoresValuesAsGiven) {
    ASSERT_NO_FATAL_FAILURE(build());
    const double color[3] = {0.5, 0.25, 2};
    EXPECT_EQ(host.userSet(interface.panel(), ColorValueId, color), 1);
    // The last element is the gamma of 1 the instance started with: setting the colour must not
    // reach the value stored after it.
    EXPECT_EQ(ownValues(instance), (std::vector<double>{0.5, 0.25, 2, 1}));
    // Zero and negative gammas are stored unchanged too; set does not clamp or refuse them.
    for (double gamma : {2.2, -1.0, 0.0}) {
        EXPECT_EQ(host.userSet(interface.panel(), GammaValueId, &gamma), 1);
        EXPECT_EQ(ownValues(instance)[3], gamma);
    }
    EXPECT_EQ(host.calls(), Calls{}) << "set makes no host call";
}

TEST_F(Panel, SetWhileConnectedIsStoredAndAppliesOnceTheInputIsFree) {
    ASSERT_NO_FATAL_FAILURE(build());
    FakeInput *gammaInput = node->input("Gamma");
    gammaInput->connected = true;
    gammaInput->value[0] = 1;
    const double gamma = 2;
    EXPECT_EQ(host.userSet(interface.panel(), GammaValueId, &gamma), 1);
    EXPECT_EQ(ownValues(instance)[3], 2.0);
    const double color[3] = {0.25, 4, 9};
    host.userSet(interface.panel(), ColorValueId, color);

    // With the connected gamma of 1 the colour comes out as it went in, so 4 stays 4 although the
    // stored gamma is already 2.
    EXPECT_EQ(evaluate(instance).value[1], 4.0) << "the connected gamma 1 applies";
    gammaInput->connected = false;
    // Now the stored gamma of 2 counts, and each channel is raised to 1/2: 0.25 gives 0.5, 4 gives
    // 2 and 9 gives 3.
    const FakeValue freed = evaluate(instance);
    EXPECT_EQ(freed.value[0], 0.5);
    EXPECT_EQ(freed.value[1], 2.0);
    EXPECT_EQ(freed.value[2], 3.0);
}

// --- Change events -----------------------------------------------------------

struct ChangeCase {
    int32_t kind;
    Calls calls;
};

void PrintTo(const ChangeCase &c, std::ostream *out) { *out << "change of kind " << c.kind; }

class PanelChange : public Panel, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PanelChange, ActsOnTheKind) {
    ASSERT_NO_FATAL_FAILURE(build());
    host.userChange(interface.panel(), GetParam().kind);
    EXPECT_EQ(host.calls(), GetParam().calls);
}

// The panel is asked for its instance whatever the kind. Only then do kind 1 refresh the node and
// kind 2 announce an instance update; other kinds, negative ones included, stop after the
// question.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PanelChange,
    ::testing::Values(
        ChangeCase{1, {"getPanelData(panel1, 0)", "refreshNode(node1)"}},
        ChangeCase{2, {"getPanelData(panel1, 0)", R"(instanceUpdate("NodeHandler", instance(node1)))"}},
        ChangeCase{0, {"getPanelData(panel1, 0)"}}, ChangeCase{3, {"getPanelData(panel1, 0)"}},
        ChangeCase{-1, {"getPanelData(panel1, 0)"}}));

// Calls the callback directly in order to pass a null panel, which must return before any host
// call. Without panel data the instance is asked for, comes back null, and neither the refresh nor
// the update may follow.
TEST_F(Panel, ChangeForANullPanelOrWithoutDataDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(build());
    PanelChangeFunc onChange = changeCallback(panel);
    ASSERT_NE(onChange, nullptr);
    onChange(nullptr, 0, 0, 1);
    EXPECT_EQ(host.calls(), Calls{});
    panel->dataById.clear();
    onChange(interface.panel(), 0, 0, 1);
    onChange(interface.panel(), 0, 0, 2);
    EXPECT_EQ(host.calls(), (Calls{"getPanelData(panel1, 0)", "getPanelData(panel1, 0)"}));
}

// --- The panel in the node's life ----------------------------------------------

TEST_F(Panel, DestroyDestroysThePanelFirst) {
    ASSERT_NO_FATAL_FAILURE(build());
    session.destroy(instance);
    // The expected entry has the instance still holding the panel at the moment of the call, so
    // destroy must not clear the handle or free the instance beforehand.
    EXPECT_EQ(host.calls(), (Calls{"destroyPanel(panel1, instance holds it)"}));
    EXPECT_TRUE(panel->destroyed);
}

// Copies in both directions: a target with a panel must not lose it to a source without one, and a
// target without one must not take over the source's, or two instances would share a panel.
TEST_F(Panel, CopyLeavesEachTargetsPanelAlone) {
    ASSERT_NO_FATAL_FAILURE(build());
    const PanelId own = interface.panel();
    Instance bare = newInstance();
    EXPECT_EQ(session.copy(instance, bare), nullptr);
    EXPECT_EQ(panelOf(instance), own);
    EXPECT_EQ(session.copy(bare, instance), nullptr);
    EXPECT_EQ(panelOf(bare), nullptr);
}

// A later activation that fails leaves the module's panel service null while
// the panel still lives in the host: the panel is still refreshed and, before
// its instance goes, destroyed through the service that built it. The fake
// host redraws any panel left alive when it is torn down, so a panel left on
// the freed instance would read freed memory there.
TEST_F(Panel, AfterAFailedReactivationThePanelIsStillRefreshedAndDestroyed) {
    ASSERT_NO_FATAL_FAILURE(build());
    // The callback and the id are fetched while the activation is still good, since the failing
    // one below is not expected to return a panel.
    PanelChangeFunc onChange = changeCallback(panel);
    const PanelId id = interface.panel();
    host.removeService("LWXPanel 2");
    ASSERT_EQ(interface.activate(instance), ActivateMissingService);
    host.takeCalls();
    for (int32_t type : {1, 2}) EXPECT_EQ(session.inputEvent(node->input("Color"), instance, type), 1);
    onChange(id, 0, 0, 1);  // no panel service to ask for the instance: nothing happens
    // Type 1 accounts for one refreshPanel, type 2 for the other and for the instance update,
    // whose service is still there. The change callback adds nothing, not even getPanelData.
    EXPECT_EQ(host.takeCalls(), (Calls{"refreshPanel(panel1)", "refreshPanel(panel1)",
                                       R"(instanceUpdate("NodeHandler", instance(node1)))"}));
    session.destroy(instance);
    EXPECT_EQ(host.calls(), (Calls{"destroyPanel(panel1, instance holds it)"}));
    EXPECT_TRUE(panel->destroyed);
}

// A node made while the input service was missing has null input handles: it
// has no inputs, so both values are offered, and the host is not asked.
TEST_F(Panel, NullInputHandlesCountAsUnconnectedWithoutAHostCall) {
    Instance bare = newInstanceWithoutInputs();
    ASSERT_EQ(interface.activate(bare), ActivateOk);
    host.takeCalls();
    // The gets return the addresses of the colour at index 0 and the gamma at index 3, as for free
    // inputs, but without the isInputConnected call that a real handle causes.
    EXPECT_EQ(host.userGet(interface.panel(), ColorValueId), HandlerSession::values(bare));
    EXPECT_EQ(host.userGet(interface.panel(), GammaValueId), HandlerSession::values(bare) + 3);
    EXPECT_EQ(host.calls(), Calls{});
}

}  // namespace
}  // namespace testhost
