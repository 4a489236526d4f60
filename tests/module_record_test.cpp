// What the host reads before it calls anything, read as raw bytes at the
// offsets the host uses, so a layout mistake in the plug-in's declarations
// cannot hide behind the same mistake in the test.
#include "tests/plugin_under_test.h"

namespace testhost {
namespace {

constexpr size_t Pointer = sizeof(void *);
constexpr bool Wide = Pointer == 8;

uint32_t word32(const void *base, size_t offset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const char *>(base) + offset, sizeof value);
    return value;
}

const void *pointerAt(const void *base, size_t offset) {
    const void *value;
    std::memcpy(&value, static_cast<const char *>(base) + offset, sizeof value);
    return value;
}

bool zeroBytes(const void *base, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (static_cast<const unsigned char *>(base)[i] != 0) return false;
    }
    return true;
}

const void *record() { return pluginUnderTest().record; }

TEST(ModuleRecord, FixedWordsAndPaddingAtTheHostsOffsets) {
    EXPECT_EQ(word32(record(), 0), 0x04121994u);
    EXPECT_EQ(word32(record(), 4), 3u);
    EXPECT_EQ(word32(record(), 8), 0x300u);
    if (Wide) {
        EXPECT_TRUE(zeroBytes(record(), 12, 16)) << "padding before startup";
    }
}

TEST(ModuleRecord, FunctionsAndServerTableAtTheHostsOffsets) {
    const ModuleRecord *module = pluginUnderTest().record;
    EXPECT_EQ(pointerAt(record(), Wide ? 16 : 12), reinterpret_cast<const void *>(module->startup));
    EXPECT_EQ(pointerAt(record(), Wide ? 24 : 16), reinterpret_cast<const void *>(module->shutdown));
    EXPECT_EQ(pointerAt(record(), Wide ? 32 : 20), module->servers);
    EXPECT_NE(module->startup, nullptr);
    EXPECT_NE(module->shutdown, nullptr);
}

TEST(ModuleRecord, StartupAlwaysReturnsFourAndShutdownAcceptsAnything) {
    const ModuleRecord *module = pluginUnderTest().record;
    for (int call = 0; call < 3; ++call) EXPECT_EQ(module->startup(), 4u) << "call " << call;
    for (uintptr_t value : {uintptr_t{0}, uintptr_t{4}, ~uintptr_t{0}}) module->shutdown(value);
    EXPECT_EQ(module->startup(), 4u) << "after shutdown";
}

TEST(ServerTable, TwoRowsUnderOneNameThenAllNullRow) {
    const void *rows = pluginUnderTest().record->servers;
    const size_t rowSize = 4 * Pointer;
    const char *expectedClasses[] = {"NodeHandler", "NodeInterface"};
    for (size_t row = 0; row < 2; ++row) {
        const void *base = static_cast<const char *>(rows) + row * rowSize;
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_STREQ(static_cast<const char *>(pointerAt(base, 0)), expectedClasses[row]);
        EXPECT_STREQ(static_cast<const char *>(pointerAt(base, Pointer)), "mirp5 Ostrel");
        EXPECT_NE(pointerAt(base, 2 * Pointer), nullptr);
        EXPECT_NE(pointerAt(base, 3 * Pointer), nullptr);
    }
    EXPECT_TRUE(zeroBytes(rows, 2 * rowSize, 3 * rowSize)) << "terminating row";
    ASSERT_EQ(pluginUnderTest().servers.size(), 2u);
}

TEST(ServerTable, BothRowsShareOneTagListAndDistinctActivations) {
    const char *rows = reinterpret_cast<const char *>(pluginUnderTest().record->servers);
    const size_t rowSize = 4 * Pointer;
    EXPECT_EQ(pointerAt(rows, 3 * Pointer), pointerAt(rows + rowSize, 3 * Pointer));
    EXPECT_EQ(pointerAt(rows, Pointer), pointerAt(rows + rowSize, Pointer)) << "one name text";
    EXPECT_NE(pointerAt(rows, 2 * Pointer), pointerAt(rows + rowSize, 2 * Pointer));
}

TEST(ServerTags, UserNameAndGroupInEnglishThenTerminator) {
    const char *tags = static_cast<const char *>(
        pointerAt(pluginUnderTest().record->servers, 3 * Pointer));
    const size_t tagSize = 2 * Pointer;
    struct Expected {
        uint32_t code;
        const char *text;
    };
    const Expected expected[] = {
        {0x00000409, "Ostrel(mirp5)"},
        {0x00070409, "Math/Vector"},
        {0x00030409, "Math/Vector"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("tag " + std::to_string(i));
        const char *tag = tags + i * tagSize;
        EXPECT_STREQ(static_cast<const char *>(pointerAt(tag, 0)), expected[i].text);
        EXPECT_EQ(word32(tag, Pointer), expected[i].code);
        if (Wide) {
            EXPECT_TRUE(zeroBytes(tag, 12, 16)) << "padding after the code";
        }
    }
    EXPECT_TRUE(zeroBytes(tags, 3 * tagSize, 4 * tagSize)) << "terminating tag";
}

}  // namespace
}  // namespace testhost
