// The PE reader on files built here byte by byte: what it reads from a small
// well-formed DLL, and that a hostile one costs no more than a message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace testhost
