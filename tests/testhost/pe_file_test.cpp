// The PE reader on files built here byte by byte: what it reads from a small
// well-formed DLL, and that a hostile one costs no more than a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testhost/plugin/pe_file.h"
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
