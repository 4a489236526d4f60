// What the host reads before it calls anything: the module record, the server
// table and the tag list, read as raw bytes at the offsets the host uses, so a
// layout mistake in the plug-in's declarations cannot hide behind the same
// mistake in the test. One table says what the host must find; it is read
// from the loaded library and, for the Windows deliverable, from the file as
// it is stored before any loader has run.
#include "tests/plugin_under_test.h"

#if defined(_WIN32)
#include <iterator>

#include "testhost/plugin/pe_file.h"
#endif

namespace testhost {
namespace {

constexpr size_t Pointer = sizeof(void *);
constexpr bool Wide = Pointer == 8;

// Where the host finds the bytes: the loaded library or the file.
class RecordBytes {
  public:
    virtual ~RecordBytes() = default;
    // The address of `_mod_descrip`.
    virtual uint64_t recordAddress() const = 0;
    // `length` bytes at `address` as the loaded plug-in holds them.
    virtual bool read(uint64_t address, size_t length, unsigned char *out) const = 0;

    uint64_t word(uint64_t address, size_t width) const {
        unsigned char bytes[8] = {};
        if (!read(address, width, bytes)) {
            ADD_FAILURE() << "nothing to read at " << std::hex << address;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[i]} << (8 * i);
        return value;
    }
    std::string text(uint64_t address) const {
        std::string result;
        for (unsigned char c = 0; result.size() < 64; result += static_cast<char>(c)) {
            if (!read(address + result.size(), 1, &c) || c == 0) break;
        }
        return result;
    }
};

class InMemory : public RecordBytes {
  public:
    uint64_t recordAddress() const override {
        return reinterpret_cast<uintptr_t>(pluginUnderTest().record);
    }
    bool read(uint64_t address, size_t length, unsigned char *out) const override {
        if (address == 0) return false;
        std::memcpy(out, reinterpret_cast<const void *>(static_cast<uintptr_t>(address)), length);
        return true;
    }
};

// --- The expected record --------------------------------------------------

// Which record a field is part of: the module record, the server table (from
// the record's pointer) or the tag list (from the first row's pointer). Row 2
// and tag 3 are the terminators, all zero.
enum class Part { Record, Servers, Tags };
enum class Holds { Word, Zero, Text, NonNull };

struct Field {
    const char *name;
    Part part;
    size_t offset32, offset64;  // bytes into the part
    size_t width32, width64;
    Holds holds;
    uint64_t word = 0;
    const char *text = nullptr;
};

constexpr size_t Absent = SIZE_MAX;  // a padding field of the 64-bit layout only

constexpr Field expectedFields[] = {
    {"syncWord", Part::Record, 0, 0, 4, 4, Holds::Word, 0x04121994},
    {"systemVersion", Part::Record, 4, 4, 4, 4, Holds::Word, 3},
    {"machineCode", Part::Record, 8, 8, 4, 4, Holds::Word, 0x300},
    {"padding before startup", Part::Record, Absent, 12, 0, 4, Holds::Zero},
    {"startup", Part::Record, 12, 16, 4, 8, Holds::NonNull},
    {"shutdown", Part::Record, 16, 24, 4, 8, Holds::NonNull},
    {"servers", Part::Record, 20, 32, 4, 8, Holds::NonNull},

    {"row 0 className", Part::Servers, 0, 0, 4, 8, Holds::Text, 0, "NodeHandler"},
    {"row 0 serverName", Part::Servers, 4, 8, 4, 8, Holds::Text, 0, "mirp5 Ostrel"},
    {"row 0 activate", Part::Servers, 8, 16, 4, 8, Holds::NonNull},
    {"row 0 tags", Part::Servers, 12, 24, 4, 8, Holds::NonNull},
    {"row 1 className", Part::Servers, 16, 32, 4, 8, Holds::Text, 0, "NodeInterface"},
    {"row 1 serverName", Part::Servers, 20, 40, 4, 8, Holds::Text, 0, "mirp5 Ostrel"},
    {"row 1 activate", Part::Servers, 24, 48, 4, 8, Holds::NonNull},
    {"row 1 tags", Part::Servers, 28, 56, 4, 8, Holds::NonNull},
    {"row 2 className", Part::Servers, 32, 64, 4, 8, Holds::Zero},
    {"row 2 serverName", Part::Servers, 36, 72, 4, 8, Holds::Zero},
    {"row 2 activate", Part::Servers, 40, 80, 4, 8, Holds::Zero},
    {"row 2 tags", Part::Servers, 44, 88, 4, 8, Holds::Zero},

    {"tag 0 text", Part::Tags, 0, 0, 4, 8, Holds::Text, 0, "Ostrel(mirp5)"},
    {"tag 0 code", Part::Tags, 4, 8, 4, 4, Holds::Word, 0x00000409},
    {"tag 0 padding", Part::Tags, Absent, 12, 0, 4, Holds::Zero},
    {"tag 1 text", Part::Tags, 8, 16, 4, 8, Holds::Text, 0, "Math/Vector"},
    {"tag 1 code", Part::Tags, 12, 24, 4, 4, Holds::Word, 0x00070409},
    {"tag 1 padding", Part::Tags, Absent, 28, 0, 4, Holds::Zero},
    {"tag 2 text", Part::Tags, 16, 32, 4, 8, Holds::Text, 0, "Math/Vector"},
    {"tag 2 code", Part::Tags, 20, 40, 4, 4, Holds::Word, 0x00030409},
    {"tag 2 padding", Part::Tags, Absent, 44, 0, 4, Holds::Zero},
    {"tag 3 text", Part::Tags, 24, 48, 4, 8, Holds::Zero},
    {"tag 3 code and padding", Part::Tags, 28, 56, 4, 8, Holds::Zero},
};

uint64_t partAddress(const RecordBytes &bytes, Part part) {
    const uint64_t record = bytes.recordAddress();
    const uint64_t servers = bytes.word(record + (Wide ? 32 : 20), Pointer);
    if (part == Part::Record) return record;
    if (part == Part::Servers) return servers;
    return bytes.word(servers + 3 * Pointer, Pointer);
}

void expectTheHostsRecord(const RecordBytes &bytes) {
    for (const Field &field : expectedFields) {
        const size_t offset = Wide ? field.offset64 : field.offset32;
        if (offset == Absent) continue;
        SCOPED_TRACE(field.name);
        const size_t width = Wide ? field.width64 : field.width32;
        const uint64_t value = bytes.word(partAddress(bytes, field.part) + offset, width);
        switch (field.holds) {
            case Holds::Word: EXPECT_EQ(value, field.word); break;
            case Holds::Zero: EXPECT_EQ(value, 0u); break;
            case Holds::NonNull: EXPECT_NE(value, 0u); break;
            case Holds::Text: EXPECT_EQ(bytes.text(value), field.text); break;
        }
    }
    // Both rows name the one server and share one tag list; each class has
    // its own activation.
    const uint64_t servers = partAddress(bytes, Part::Servers);
    EXPECT_EQ(bytes.word(servers + Pointer, Pointer), bytes.word(servers + 5 * Pointer, Pointer))
        << "one name text";
    EXPECT_EQ(bytes.word(servers + 3 * Pointer, Pointer), bytes.word(servers + 7 * Pointer, Pointer))
        << "one tag list";
    EXPECT_NE(bytes.word(servers + 2 * Pointer, Pointer), bytes.word(servers + 6 * Pointer, Pointer))
        << "one activation a class";
}

TEST(ModuleRecord, LoadedLibraryHoldsTheHostsRecord) {
    expectTheHostsRecord(InMemory{});
    EXPECT_EQ(pluginUnderTest().servers.size(), 2u) << "the rows the loader read";
}

TEST(ModuleRecord, StartupAlwaysReturnsFour) {
    const ModuleRecord *module = pluginUnderTest().record;
    for (int call = 0; call < 3; ++call) EXPECT_EQ(module->startup(), 4u) << "call " << call;
}

// The host may call shutdown at any time and with any value: the module keeps
// no state of its own, so a node made before it, its panel and the services
// it looked up all go on working, and shutdown itself calls nothing.
using ModuleShutdown = NodeTest;

TEST_F(ModuleShutdown, ChangesNothingInTheModule) {
    FakeNode *node;
    Instance instance = newInstance(&node);
    const double color[3] = {0.25, 9, 4};
    setOwnValues(instance, color, 2);
    InterfaceSession interface(pluginUnderTest(), host);
    ASSERT_EQ(interface.activate(instance), ActivateOk);
    ASSERT_NE(interface.panel(), nullptr);
    host.takeCalls();

    const ModuleRecord *module = pluginUnderTest().record;
    for (uintptr_t value : {uintptr_t{0}, uintptr_t{4}, ~uintptr_t{0}}) module->shutdown(value);
    EXPECT_EQ(host.takeCalls(), Calls{}) << "shutdown called the host";
    EXPECT_EQ(module->startup(), 4u) << "after shutdown";

    EXPECT_EQ(ownValues(instance), (std::vector<double>{0.25, 9, 4, 2}));
    const FakeValue value = evaluate(instance);
    ASSERT_TRUE(value.set) << "no output after shutdown";
    EXPECT_EQ(std::vector<double>(value.value, value.value + 3), (std::vector<double>{0.5, 3, 2}));
    host.takeCalls();
    EXPECT_EQ(session.inputEvent(node->input("Gamma"), instance, 2), 1);
    EXPECT_EQ(host.calls(),
              (Calls{"refreshPanel(panel1)", R"(instanceUpdate("NodeHandler", instance(node1)))"}))
        << "the panel and update services after shutdown";
}

#if defined(_WIN32)

// The file as stored: pointers are addresses at the preferred image base.
class InTheFile : public RecordBytes {
  public:
    InTheFile() {
        file = pluginUnderTestBytes();
        std::string error;
        EXPECT_TRUE(readPe(file, &facts, &error)) << error;
    }
    uint64_t recordAddress() const override {
        return facts.exports.empty() ? 0 : facts.imageBase + facts.exports[0].rva;
    }
    bool read(uint64_t address, size_t length, unsigned char *out) const override {
        std::vector<unsigned char> bytes;
        if (address < facts.imageBase ||
            !peBytesAt(file, facts, rvaOf(address), static_cast<uint32_t>(length), &bytes)) {
            return false;
        }
        std::memcpy(out, bytes.data(), length);
        return true;
    }
    uint32_t rvaOf(uint64_t address) const { return static_cast<uint32_t>(address - facts.imageBase); }

    std::vector<unsigned char> file;
    PeFacts facts;
};

TEST(ModuleRecord, FileHoldsTheHostsRecord) { expectTheHostsRecord(InTheFile{}); }

// The functions lie in code, the server table in constant data.
TEST(ModuleRecord, FileKeepsFunctionsInCodeAndTheServerTableReadOnly) {
    const InTheFile bytes;
    const uint64_t record = bytes.recordAddress();
    for (const size_t field : {size_t{0}, size_t{1}}) {
        const uint64_t function = bytes.word(record + (Wide ? 16 : 12) + field * Pointer, Pointer);
        const PeSection *code = bytes.facts.sectionAt(bytes.rvaOf(function));
        ASSERT_NE(code, nullptr) << "function " << field;
        EXPECT_TRUE(code->executable()) << "function " << field << " in " << code->name;
    }
    const PeSection *table = bytes.facts.sectionAt(bytes.rvaOf(partAddress(bytes, Part::Servers)));
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->executable() || table->writable()) << "server table in " << table->name;
}

#endif

}  // namespace
}  // namespace testhost
