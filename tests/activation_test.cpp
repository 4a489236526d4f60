// Node-handler activation: the version test, the six look-ups, and exactly
// which slots of the host's tables it writes.
#include "tests/plugin_under_test.h"

#include <algorithm>

namespace testhost {
namespace {

// The texts are compared whole with the host's call record, so the order, the exact service name
// and the 0 argument all count. Raw strings keep the inner quotes unescaped.
const Calls SixLookups = {
    R"(lookup("NodeInputFuncs 3", 0))", R"(lookup("NodeOutputFuncs 2", 0))",
    R"(lookup("NodeFuncs", 0))",        R"(lookup("LW Item Info 6", 0))",
    R"(lookup("LW Light Info 5", 0))",  R"(lookup("LW Object Info 9", 0))",
};

constexpr HostRecord Records[] = {HostRecord::HandlerLocal, HostRecord::Instance, HostRecord::Notify};

// True only if no slot of the three tables has changed. The sweep runs to HostTableSlots, beyond
// the slots a record uses, so a stray write past a record's end counts too.
bool allUntouched(const HandlerSession &session) {
    for (const HostRecord record : Records) {
        for (int slot = 0; slot < HostTableSlots; ++slot) {
            if (!session.untouched(record, slot)) return false;
        }
    }
    return true;
}

class HandlerActivation : public ::testing::Test {
  protected:
    // Must stay declared before session: members are initialized in declaration order, and
    // session's initializer takes host.
    FakeHost host;
    HandlerSession session{pluginUnderTest(), host};
};

class WrongVersion : public HandlerActivation, public ::testing::WithParamInterface<int32_t> {};

// The empty call list is what proves the order: had a look-up come before the version test, it
// would be recorded here.
TEST_P(WrongVersion, RefusedBeforeAnyLookupAndWritesNothing) {
    EXPECT_EQ(session.activate(GetParam()), ActivateWrongVersion);
    EXPECT_EQ(host.calls(), Calls{});
    EXPECT_TRUE(allUntouched(session));
}

// 2 and 4 are the neighbours of the accepted 3, and -3 would slip through a test that ignored the
// sign.
INSTANTIATE_TEST_SUITE_P(Versions, WrongVersion, ::testing::Values(0, 1, 2, 4, 99, -1, -3));

TEST_F(HandlerActivation, VersionThreeLooksUpSixServicesInOrder) {
    EXPECT_EQ(session.activate(3), ActivateOk);
    EXPECT_EQ(host.calls(), SixLookups);
}

// Every slot of the three records, the unused ones and those past each
// record's end included, is either one activation writes or one it leaves as
// the host put it.
TEST_F(HandlerActivation, FillsExactlyTheInstanceNotifyAndEvaluateSlots) {
    ASSERT_EQ(session.activate(3), ActivateOk);

    const InstanceTable &instances = session.instances.record;
    EXPECT_EQ(instances.lookup, host.lookup()) << "the plug-in keeps the look-up in the host's slot";
    EXPECT_NE(instances.create, nullptr);
    EXPECT_NE(instances.destroy, nullptr);
    EXPECT_NE(instances.copy, nullptr);
    EXPECT_NE(instances.load, nullptr);
    EXPECT_NE(instances.save, nullptr);
    EXPECT_NE(session.notify.record.first, nullptr);
    EXPECT_NE(session.notify.record.second, nullptr);
    EXPECT_NE(session.notify.record.third, nullptr);
    EXPECT_NE(session.local.record.evaluate, nullptr);

    // Written slots per table: only 3 in local, 0 to 5 in instance, 0 to 2 in notify. A change to
    // which slots activation fills must be matched here.
    const struct {
        HostRecord record;
        const char *name;
        int firstUntouched;  // the slots before it are written, but those named below
        std::vector<int> alsoUntouched;
    } expected[] = {
        {HostRecord::HandlerLocal, "local", 4, {0, 1, 2}},
        {HostRecord::Instance, "instance", 6, {}},
        {HostRecord::Notify, "notify", 3, {}},
    };
    for (const auto &record : expected) {
        for (int slot = 0; slot < HostTableSlots; ++slot) {
            // For the local table, slot 1 is in the list and slot 4 reaches the limit, so both
            // must be untouched; slot 3 is neither, so it must have been written.
            const bool alone = slot >= record.firstUntouched ||
                               std::find(record.alsoUntouched.begin(), record.alsoUntouched.end(),
                                         slot) != record.alsoUntouched.end();
            EXPECT_EQ(session.untouched(record.record, slot), alone) << record.name << " slot " << slot;
        }
    }
}

TEST_F(HandlerActivation, InstanceFunctionsAreDistinct) {
    ASSERT_EQ(session.activate(3), ActivateOk);
    for (int a = 1; a <= 5; ++a) {
        // Starting at a + 1 compares each pair once, ten in all, and never a slot with itself.
        for (int b = a + 1; b <= 5; ++b) {
            EXPECT_NE(session.instances.slot(a), session.instances.slot(b)) << a << " and " << b;
        }
    }
}

TEST_F(HandlerActivation, NotificationsReturnZeroAndCallNothing) {
    ASSERT_EQ(session.activate(3), ActivateOk);
    // Drops the six look-ups activation recorded; otherwise the final comparison with an empty
    // list would fail.
    host.takeCalls();
    EXPECT_EQ(session.notifyFirst(), nullptr);
    session.notifySecond();
    EXPECT_EQ(session.notifyThird(), nullptr);
    EXPECT_EQ(host.calls(), Calls{});
}

// The calls are not taken in between, so the record holds twelve entries: a second activation that
// reused the services found by the first would leave only six.
TEST_F(HandlerActivation, RepeatedActivationLooksUpAgain) {
    ASSERT_EQ(session.activate(3), ActivateOk);
    ASSERT_EQ(session.activate(3), ActivateOk);
    Calls twice = SixLookups;
    twice.insert(twice.end(), SixLookups.begin(), SixLookups.end());
    EXPECT_EQ(host.calls(), twice);
}

class MissingService : public HandlerActivation, public ::testing::WithParamInterface<const char *> {};

// Every service counts, the three info services included although nothing
// calls them; all six are still looked up, and no table is touched.
TEST_P(MissingService, FailsAfterAllSixLookupsAndLeavesTablesAlone) {
    host.removeService(GetParam());
    EXPECT_EQ(session.activate(3), ActivateMissingService);
    EXPECT_EQ(host.calls(), SixLookups);
    EXPECT_TRUE(allUntouched(session));
}

INSTANTIATE_TEST_SUITE_P(Services, MissingService,
                         ::testing::Values("NodeInputFuncs 3", "NodeOutputFuncs 2", "NodeFuncs",
                                           "LW Item Info 6", "LW Light Info 5", "LW Object Info 9"),
                         [](const auto &param) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "LW Item Info 6" becomes "LW_Item_Info_6".
                             std::string name = param.param;
                             for (char &c : name) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // values other than EOF, which a plain char may hold.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Neither name is among the six look-ups, so activation must succeed without them.
TEST_F(HandlerActivation, InterfaceServicesAreNotNeeded) {
    host.removeService("LWXPanel 2");
    host.removeService("Instance Update");
    EXPECT_EQ(session.activate(3), ActivateOk);
}

}  // namespace
}  // namespace testhost
