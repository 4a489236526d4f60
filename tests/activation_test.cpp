// Node-handler activation: the version test, the six look-ups, and exactly
// which slots of the host's tables it writes.
#include "tests/plugin_under_test.h"

namespace testhost {
namespace {

const Calls SixLookups = {
    R"(lookup("NodeInputFuncs 3", 0))", R"(lookup("NodeOutputFuncs 2", 0))",
    R"(lookup("NodeFuncs", 0))",        R"(lookup("LW Item Info 6", 0))",
    R"(lookup("LW Light Info 5", 0))",  R"(lookup("LW Object Info 9", 0))",
};

bool allUntouched(const HandlerSession &session) {
    for (int slot = 0; slot < TableSlots; ++slot) {
        if (!session.untouched(session.local, slot) || !session.untouched(session.instanceTable, slot) ||
            !session.untouched(session.notifyTable, slot)) {
            return false;
        }
    }
    return true;
}

class HandlerActivation : public ::testing::Test {
  protected:
    FakeHost host;
    HandlerSession session{pluginUnderTest(), host};
};

class WrongVersion : public HandlerActivation, public ::testing::WithParamInterface<int32_t> {};

TEST_P(WrongVersion, RefusedBeforeAnyLookupAndWritesNothing) {
    EXPECT_EQ(session.activate(GetParam()), ActivateWrongVersion);
    EXPECT_EQ(host.calls(), Calls{});
    EXPECT_TRUE(allUntouched(session));
}

INSTANTIATE_TEST_SUITE_P(Versions, WrongVersion, ::testing::Values(0, 1, 2, 4, 99, -1, -3));

TEST_F(HandlerActivation, VersionThreeLooksUpSixServicesInOrder) {
    EXPECT_EQ(session.activate(3), ActivateOk);
    EXPECT_EQ(host.calls(), SixLookups);
}

TEST_F(HandlerActivation, FillsExactlyTheInstanceNotifyAndEvaluateSlots) {
    ASSERT_EQ(session.activate(3), ActivateOk);

    EXPECT_EQ(session.instanceTable[0], reinterpret_cast<const void *>(host.lookup()));
    for (int slot = 1; slot <= 5; ++slot) {
        EXPECT_FALSE(session.untouched(session.instanceTable, slot)) << "instance slot " << slot;
        EXPECT_NE(session.instanceTable[slot], nullptr) << "instance slot " << slot;
    }
    for (int slot = 0; slot <= 2; ++slot) {
        EXPECT_FALSE(session.untouched(session.notifyTable, slot)) << "notify slot " << slot;
        EXPECT_NE(session.notifyTable[slot], nullptr) << "notify slot " << slot;
    }
    EXPECT_FALSE(session.untouched(session.local, 3));
    EXPECT_NE(session.local[3], nullptr);

    for (int slot : {0, 1, 2}) EXPECT_TRUE(session.untouched(session.local, slot)) << "local " << slot;
    for (int slot = 4; slot < TableSlots; ++slot) {
        EXPECT_TRUE(session.untouched(session.local, slot)) << "local slot " << slot;
    }
    for (int slot = 6; slot < TableSlots; ++slot) {
        EXPECT_TRUE(session.untouched(session.instanceTable, slot)) << "instance slot " << slot;
    }
    for (int slot = 3; slot < TableSlots; ++slot) {
        EXPECT_TRUE(session.untouched(session.notifyTable, slot)) << "notify slot " << slot;
    }
}

TEST_F(HandlerActivation, InstanceFunctionsAreDistinct) {
    ASSERT_EQ(session.activate(3), ActivateOk);
    for (int a = 1; a <= 5; ++a) {
        for (int b = a + 1; b <= 5; ++b) EXPECT_NE(session.instanceTable[a], session.instanceTable[b]);
    }
}

TEST_F(HandlerActivation, NotificationsReturnZeroAndCallNothing) {
    ASSERT_EQ(session.activate(3), ActivateOk);
    host.takeCalls();
    EXPECT_EQ(session.notifyFirst(), nullptr);
    session.notifySecond();
    EXPECT_EQ(session.notifyThird(), nullptr);
    EXPECT_EQ(host.calls(), Calls{});
}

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
                             std::string name = param.param;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST_F(HandlerActivation, InterfaceServicesAreNotNeeded) {
    host.removeService("LWXPanel 2");
    host.removeService("Instance Update");
    EXPECT_EQ(session.activate(3), ActivateOk);
}

}  // namespace
}  // namespace testhost
