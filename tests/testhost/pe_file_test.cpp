// The PE reader on files built here byte by byte: what it reads from a small
// well-formed DLL, where it finds the bytes of an RVA, how it names flags, and
// that a hostile one costs no more than a message.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <map>
#include <string>
#include <vector>

#include "testhost/files/byte_order.h"
#include "testhost/plugin/pe_file.h"
#include "testhost/plugin/version_resource.h"
#include "tests/testhost/pe_builder.h"

namespace testhost {
namespace {

TEST(PeFile, ReadsMachineAndImportsOfASmallDll) {
    PeBuilder builder;
    PeFacts facts;
    std::string error;
    ASSERT_TRUE(readPe(builder.build(2, 3, 4), &facts, &error)) << error;
    EXPECT_EQ(facts.machine, 0x8664);
    EXPECT_TRUE(facts.pe32plus);
    EXPECT_TRUE(facts.dll);
    EXPECT_EQ(facts.importDlls, (std::vector<std::string>{"a.dll", "a.dll"}));
    ASSERT_EQ(facts.importFunctions.size(), 2u);
    EXPECT_EQ(facts.importFunctions[1], (std::vector<std::string>{"ffff", "ffff", "ffff"}));
}

// The parts of a plug-in beyond its imports, as the builder lays them out
// (and the PE fuzzer starts from): exports and the version resource.
TEST(PeFile, ReadsExportsAndVersionOfAPluginShapedDll) {
    const std::vector<unsigned char> file = PeBuilder().buildPlugin();
    PeFacts facts;
    std::string error;
    ASSERT_TRUE(readPe(file, &facts, &error)) << error;
    EXPECT_EQ(facts.importDlls, std::vector<std::string>{"msvcrt.dll"});
    EXPECT_EQ(facts.importFunctions, std::vector<std::vector<std::string>>{{"pow"}});
    EXPECT_EQ(facts.exportName, "plugin.p");
    ASSERT_EQ(facts.exports.size(), 1u);
    EXPECT_EQ(facts.exports[0].name, "_mod_descrip");
    EXPECT_EQ(facts.exports[0].rva, PeBuilder::SectionRva);
    EXPECT_FALSE(facts.exports[0].forwarded);

    VersionResource version;
    ASSERT_TRUE(readVersionResource(file, facts, &version, &error)) << error;
    EXPECT_EQ(std::vector<uint16_t>(version.fileVersion, version.fileVersion + 4),
              (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(version.fileOs, 0x40004u);
    EXPECT_EQ(version.fileType, 2u);
    EXPECT_EQ(version.stringTable, "040904B0");
    EXPECT_EQ(version.strings, (std::map<std::string, std::string>{{"FileVersion", "1.2.3.4"}}));
    EXPECT_EQ(version.translations, std::vector<uint32_t>{0x04B00409});
}

// 34 KB that name one 4000-character function 4000 times from each of 16
// descriptors: 256 MB of copies if every name were kept.
TEST(PeFile, ManyImportsOfOneLongNameAreRefusedCheaply) {
    PeBuilder builder;
    const std::vector<unsigned char> file = builder.build(16, 4000, 4000);
    EXPECT_LT(file.size(), 40u * 1024);
    PeFacts facts;
    std::string error;
    EXPECT_FALSE(readPe(file, &facts, &error));
    EXPECT_NE(error.find("4 MiB of text"), std::string::npos) << error;
    EXPECT_TRUE(facts.importFunctions.empty()) << "nothing is kept of a refused file";
}

// What the loader is told of the image, as the optional header and the
// section table state it.
TEST(PeFile, ReadsSubsystemDllCharacteristicsAndSectionFlags) {
    PeBuilder builder;
    std::vector<unsigned char> file = builder.build(1, 1, 4);
    // Subsystem: Windows GUI; DllCharacteristics: DYNAMIC_BASE, NX_COMPAT.
    writeLittle16(&file[PeBuilder::OptionalHeaderAt + 68], 2);
    writeLittle16(&file[PeBuilder::OptionalHeaderAt + 70], 0x0140);
    PeFacts facts;
    std::string error;
    ASSERT_TRUE(readPe(file, &facts, &error)) << error;
    EXPECT_EQ(facts.subsystem, 2);
    EXPECT_EQ(facts.dllCharacteristics, 0x0140);
    ASSERT_EQ(facts.sections.size(), 1u);
    EXPECT_EQ(facts.sections[0].name, ".idata");
    EXPECT_EQ(facts.sections[0].virtualAddress, PeBuilder::SectionRva);
    EXPECT_EQ(facts.sections[0].characteristics, 0xC0000040u);
    EXPECT_FALSE(facts.sections[0].executable());
    EXPECT_TRUE(facts.sections[0].writable());
}

// The names are those of the IMAGE_SCN_* and IMAGE_DLLCHARACTERISTICS_*
// constants of the PE format, in the order of their bits; bits with no name
// (a section's alignment, reserved ones) come last, as one word.
TEST(PeFile, NamesTheFlagsOfSectionsAndDllCharacteristics) {
    struct Case {
        uint32_t flags;
        std::vector<std::string> names;
    };
    const Case sections[] = {
        {0, {}},
        {0x60000020, {"CNT_CODE", "MEM_EXECUTE", "MEM_READ"}},
        {0xC0000040, {"CNT_INITIALIZED_DATA", "MEM_READ", "MEM_WRITE"}},
        {0x42000040, {"CNT_INITIALIZED_DATA", "MEM_DISCARDABLE", "MEM_READ"}},
        {0xC0000080, {"CNT_UNINITIALIZED_DATA", "MEM_READ", "MEM_WRITE"}},
        {0x40300041, {"CNT_INITIALIZED_DATA", "MEM_READ", "0x300001"}},
    };
    for (const Case &c : sections) EXPECT_EQ(sectionFlagNames(c.flags), c.names) << std::hex << c.flags;
    const Case dll[] = {
        {0, {}},
        {0x0140, {"DYNAMIC_BASE", "NX_COMPAT"}},
        {0x0160, {"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"}},
        {0xC100, {"NX_COMPAT", "GUARD_CF", "TERMINAL_SERVER_AWARE"}},
        {0x0101, {"NX_COMPAT", "0x1"}},
    };
    for (const Case &c : dll) {
        EXPECT_EQ(dllCharacteristicNames(static_cast<uint16_t>(c.flags)), c.names) << std::hex << c.flags;
    }
    EXPECT_STREQ(subsystemName(2), "Windows GUI");
    EXPECT_STREQ(subsystemName(3), "Windows console");
    EXPECT_STREQ(subsystemName(0), "unknown");
}

// The bytes the loader maps at an RVA: a section's from its file data, the
// headers' from themselves, nothing past a section's data or between them.
TEST(PeFile, MapsAnRvaToTheFileBytesTheLoaderMapsThere) {
    PeBuilder builder;
    const std::vector<unsigned char> file = builder.build(1, 1, 4);
    PeFacts facts;
    std::string error;
    ASSERT_TRUE(readPe(file, &facts, &error)) << error;
    // The section's raw size as the builder wrote it in the section header.
    const uint32_t sectionBytes = readLittle32(&file[PeBuilder::SectionHeaderAt + 16]);
    struct Case {
        const char *what;
        uint32_t rva;
        uint32_t length;
        bool mapped;
        size_t fileOffset;
    };
    const Case cases[] = {
        {"the headers", 0, 2, true, 0},
        {"the section's first bytes", PeBuilder::SectionRva, 20, true, PeBuilder::SectionAt},
        {"inside the section", PeBuilder::SectionRva + 40, 8, true, PeBuilder::SectionAt + 40},
        {"the section to its end", PeBuilder::SectionRva, sectionBytes, true, PeBuilder::SectionAt},
        {"one byte past the section", PeBuilder::SectionRva, sectionBytes + 1, false, 0},
        {"past the headers, before the section", PeBuilder::SectionAt + 0x10, 1, false, 0},
        {"after the section", PeBuilder::SectionRva + sectionBytes, 1, false, 0},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> bytes;
        ASSERT_EQ(peBytesAt(file, facts, c.rva, c.length, &bytes), c.mapped) << c.what;
        if (!c.mapped) continue;
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(c.fileOffset);
        EXPECT_EQ(bytes, std::vector<unsigned char>(begin, begin + c.length)) << c.what;
    }
}

// Of a section's file data the loader maps only what lies inside its virtual
// size, or all of it when some linker left that size 0.
// In memory a section spans its virtual size, or its raw size where that is
// 0; of the file, only the raw data within that span is mapped.
TEST(PeFile, MapsASectionsFileDataOnlyWithinItsVirtualSize) {
    PeBuilder builder;
    const std::vector<unsigned char> built = builder.build(1, 1, 4);
    const uint32_t rawSize = readLittle32(&built[PeBuilder::SectionHeaderAt + 16]);
    struct Case {
        uint32_t virtualSize;
        uint32_t mappedBytes;
        uint32_t memoryBytes;
    };
    for (const Case c : {Case{0x30, 0x30, 0x30}, Case{0, rawSize, rawSize},
                         Case{rawSize + 0x100, rawSize, rawSize + 0x100}}) {
        std::vector<unsigned char> file = built;
        writeLittle32(&file[PeBuilder::OptionalHeaderAt + 112 + 8], 0);  // no import directory to read
        writeLittle32(&file[PeBuilder::SectionHeaderAt + 8], c.virtualSize);
        PeFacts facts;
        std::string error;
        ASSERT_TRUE(readPe(file, &facts, &error)) << error;
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(peBytesAt(file, facts, PeBuilder::SectionRva, c.mappedBytes, &bytes))
            << c.virtualSize;
        EXPECT_FALSE(peBytesAt(file, facts, PeBuilder::SectionRva + c.mappedBytes, 1, &bytes))
            << c.virtualSize;
        EXPECT_EQ(facts.sectionAt(PeBuilder::SectionRva + c.memoryBytes - 1), &facts.sections.at(0))
            << c.virtualSize;
        EXPECT_EQ(facts.sectionAt(PeBuilder::SectionRva + c.memoryBytes), nullptr) << c.virtualSize;
    }
}

}  // namespace
}  // namespace testhost
