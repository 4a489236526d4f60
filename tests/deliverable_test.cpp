// The Windows deliverable as a file: what the host's loader and an artist's
// machine see before any code runs.
#include "tests/plugin_under_test.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "testhost/plugin/pe_file.h"

namespace testhost {
namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class Deliverable : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(readPeFile(pluginUnderTestPath(), &facts, &error)) << error;
    }
    PeFacts facts;
};

TEST_F(Deliverable, IsADllForThisProcessorsArchitecture) {
    EXPECT_TRUE(facts.dll);
    if (sizeof(void *) == 8) {
        EXPECT_EQ(facts.machine, 0x8664) << "x86-64";
        EXPECT_TRUE(facts.pe32plus);
    } else {
        EXPECT_EQ(facts.machine, 0x14c) << "i386";
        EXPECT_FALSE(facts.pe32plus);
    }
}

TEST_F(Deliverable, ExportTableCarriesTheFileName) {
    EXPECT_EQ(facts.exportName, OSTREL_PLUGIN_FILE);
}

TEST_F(Deliverable, ExportsOnlyTheModuleRecordAsData) {
    ASSERT_EQ(facts.exports.size(), 1u);
    const PeExport &symbol = facts.exports[0];
    EXPECT_EQ(symbol.name, "_mod_descrip") << "undecorated";
    EXPECT_FALSE(symbol.forwarded);
    const PeSection *section = facts.sectionAt(symbol.rva);
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->executable()) << "the export is in " << section->name;
    EXPECT_FALSE(section->writable()) << "the record is constant, in " << section->name;
}

TEST_F(Deliverable, ExportResolvesToTheLoadedRecord) {
    const uintptr_t loaded = reinterpret_cast<uintptr_t>(pluginUnderTest().record);
    EXPECT_EQ(loaded - pluginUnderTest().imageBegin, facts.exports.at(0).rva);
}

TEST_F(Deliverable, ImportsOnlySystemLibraries) {
    std::vector<std::string> imports;
    for (const std::string &dll : facts.importDlls) imports.push_back(lowercase(dll));
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

// Every output comes from the system runtime's pow (node/power.h), which the
// loader binds, not from the copy of pow that mingw-w64 would link in.
TEST_F(Deliverable, ImportsPowFromTheSystemRuntime) {
    ASSERT_EQ(facts.importFunctions.size(), facts.importDlls.size());
    std::vector<std::string> powSources;
    for (size_t i = 0; i < facts.importDlls.size(); ++i) {
        const std::vector<std::string> &functions = facts.importFunctions[i];
        if (std::find(functions.begin(), functions.end(), "pow") != functions.end()) {
            powSources.push_back(lowercase(facts.importDlls[i]));
        }
    }
    EXPECT_EQ(powSources, std::vector<std::string>{"msvcrt.dll"});
}

TEST_F(Deliverable, CarriesNoTimestamp) { EXPECT_EQ(facts.timestamp, 0u); }

// The record as the file stores it, before any loader has run: the fixed words,
// the padding, and pointers (as addresses at the preferred image base) to code
// for the two functions and to constant data for the server table and texts.
class RecordInTheFile : public Deliverable {
  protected:
    void SetUp() override {
        Deliverable::SetUp();
        std::ifstream in(pluginUnderTestPath(), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(file.empty());
    }

    std::vector<unsigned char> at(uint32_t rva, uint32_t length) {
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(peBytesAt(file, facts, rva, length, &bytes)) << "nothing at RVA " << rva;
        bytes.resize(length);
        return bytes;
    }
    static uint64_t word(const std::vector<unsigned char> &bytes, size_t offset, size_t width) {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes.at(offset + i)} << (8 * i);
        return value;
    }
    uint32_t rvaOf(uint64_t address) const { return static_cast<uint32_t>(address - facts.imageBase); }
    std::string textAt(uint64_t address) {
        const std::vector<unsigned char> bytes = at(rvaOf(address), 16);
        return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    }
    const PeSection *sectionOf(uint64_t address) const { return facts.sectionAt(rvaOf(address)); }

    std::vector<unsigned char> file;
    static constexpr size_t Pointer = sizeof(void *);
};

TEST_F(RecordInTheFile, FixedWordsPaddingAndPointers) {
    const bool wide = Pointer == 8;
    const std::vector<unsigned char> record = at(facts.exports.at(0).rva, wide ? 40 : 24);
    EXPECT_EQ(word(record, 0, 4), 0x04121994u);
    EXPECT_EQ(word(record, 4, 4), 3u);
    EXPECT_EQ(word(record, 8, 4), 0x300u);
    if (wide) {
        EXPECT_EQ(word(record, 12, 4), 0u) << "padding";
    }
    const size_t first = wide ? 16 : 12;
    for (size_t field = 0; field < 2; ++field) {
        const PeSection *code = sectionOf(word(record, first + field * Pointer, Pointer));
        ASSERT_NE(code, nullptr) << "function " << field;
        EXPECT_TRUE(code->executable()) << "function " << field << " in " << code->name;
    }
    const uint64_t servers = word(record, first + 2 * Pointer, Pointer);
    const PeSection *table = sectionOf(servers);
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->executable() || table->writable()) << "server table in " << table->name;

    const std::vector<unsigned char> rows = at(rvaOf(servers), static_cast<uint32_t>(12 * Pointer));
    EXPECT_EQ(textAt(word(rows, 0, Pointer)), "NodeHandler");
    EXPECT_EQ(textAt(word(rows, 4 * Pointer, Pointer)), "NodeInterface");
    EXPECT_EQ(textAt(word(rows, Pointer, Pointer)), "mirp5 Ostrel");
    EXPECT_EQ(word(rows, 3 * Pointer, Pointer), word(rows, 7 * Pointer, Pointer)) << "one tag list";
    for (size_t i = 8; i < 12; ++i) EXPECT_EQ(word(rows, i * Pointer, Pointer), 0u) << "terminating row";
    const std::vector<unsigned char> tag = at(rvaOf(word(rows, 3 * Pointer, Pointer)), 2 * Pointer);
    EXPECT_EQ(textAt(word(tag, 0, Pointer)), "Ostrel(mirp5)");
    EXPECT_EQ(word(tag, Pointer, 4), 0x409u);
}

}  // namespace
}  // namespace testhost
