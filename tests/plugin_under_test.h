// The plug-in file the suite drives, loaded once per test process, and the
// fixture most tests start from: a fresh recording host and an activated
// node handler.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "node/gamma_node.h"
#include "testhost/hosts/host_session.h"
#include "tests/plugin_file.h"

namespace testhost {

// The plug-in file of tests/plugin_file.h, as the test host loaded it.
const PluginLibrary &pluginUnderTest();
// The file's bytes as they were loaded (a path outside the code page reads
// on Windows only through the wide-character API).
const std::vector<unsigned char> &pluginUnderTestBytes();

using Calls = std::vector<std::string>;

// Bitwise equality for doubles, with every NaN equal to every NaN: tells -0 from
// +0 where == would not.
inline bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class NodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(session.activate(), ActivateOk);
        host.takeCalls();
    }

    // A node with a fresh instance; the creation calls are taken off the log.
    Instance newInstance(FakeNode **nodeOut = nullptr) {
        FakeNode *node = host.addNode();
        Instance instance = session.create(node);
        host.takeCalls();
        if (nodeOut) *nodeOut = node;
        return instance;
    }

    // A node created while the host offered no input service, so that its
    // record holds null input handles; the service is back and the node handler
    // activated again when this returns, with the log cleared.
    Instance newInstanceWithoutInputs() {
        host.removeService("NodeInputFuncs 3");
        EXPECT_EQ(session.activate(), ActivateMissingService);
        Instance instance = session.create(host.addNode());
        host.offerService("NodeInputFuncs 3");
        EXPECT_EQ(session.activate(), ActivateOk);
        host.takeCalls();
        return instance;
    }

    // The node's own values, where its record keeps them: color[3], then gamma.
    static void setOwnValues(Instance instance, const double *color, double gamma) {
        double *values = const_cast<double *>(HandlerSession::values(instance));
        std::memcpy(values, color, 3 * sizeof(double));
        values[3] = gamma;
    }
    static std::vector<double> ownValues(Instance instance) {
        const double *values = HandlerSession::values(instance);
        return {values[0], values[1], values[2], values[3]};
    }
    // What a new node holds, in the same order.
    static std::vector<double> defaultValues() {
        using namespace ostrel;
        return {DefaultColor[0], DefaultColor[1], DefaultColor[2], DefaultGamma};
    }

    // Evaluates one sample with an open gate; returns what the output received.
    FakeValue evaluate(Instance instance) {
        FakeSample sample;
        FakeValue *value = host.addValue();
        session.evaluate(instance, sample, value);
        return *value;
    }

    FakeHost host;
    HandlerSession session{pluginUnderTest(), host};
};

}  // namespace testhost
