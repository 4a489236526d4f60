// Files a user may hand to the loader by mistake: each is refused before the
// system loader sees it, with a message that says what to do instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testhost/plugin/loadable.h"
#include "tests/testhost/pe_builder.h"
#include "tests/testhost/test_files.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

// Checks checkLoadable against one list of cases, a file's bytes paired with the message expected
// for them. cases() builds the list for the platform and pointer width being compiled, taking
// bytes from the real plug-in cut short, from a bare ELF header or from PeBuilder. The
// parameterised test writes those bytes to disk, has them checked and looks for the expected words
// in the error. Byte builders run inside the test rather than when the list is made, so listing
// the cases reads no plug-in. A folder cannot be written that way and has its own test.
std::vector<unsigned char> bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LoadableCase {
    const char *name;
    std::function<std::vector<unsigned char>()> contents;  // the file's bytes
    std::string error;                                     // empty: loadable
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of LoadableCase. Without it a failing case would be shown as a dump of the
// struct's raw bytes.
void PrintTo(const LoadableCase &c, std::ostream *out) { *out << c.name; }

// This build's own plug-in, whole or cut off.
std::vector<unsigned char> ownPlugin(size_t keep) {
    std::vector<unsigned char> bytes = bytesOf(OSTREL_PLUGIN_PATH);
    // Shrinks but does not grow: SIZE_MAX therefore means the whole file, where an unguarded
    // resize would throw.
    if (keep < bytes.size()) bytes.resize(keep);
    return bytes;
}

// An ELF header of the given class (1: 32-bit, 2: 64-bit), byte order (1:
// little-endian, 2: big-endian), type and machine, and nothing after it.
std::vector<unsigned char> elfHeader(unsigned char elfClass, unsigned char order, uint16_t type,
                                     uint16_t machine) {
    // 64 bytes is the length of a 64-bit ELF header; a 32-bit one takes 52, so either class has
    // its header complete.
    std::vector<unsigned char> bytes(64, 0);
    const unsigned char start[] = {0x7F, 'E', 'L', 'F', elfClass, order, 1};
    std::copy(std::begin(start), std::end(start), bytes.begin());
    // Type and machine follow the byte order the header declares. Machine 21 in big-endian order
    // gives bytes 18 and 19 as 0, 21; machine 183 in little-endian order gives 183, 0.
    const bool big = order == 2;
    bytes[16] = static_cast<unsigned char>(big ? type >> 8 : type);
    bytes[17] = static_cast<unsigned char>(big ? type : type >> 8);
    bytes[18] = static_cast<unsigned char>(big ? machine >> 8 : machine);
    bytes[19] = static_cast<unsigned char>(big ? machine : machine >> 8);
    return bytes;
}

// What a host of this build says of a foreign ELF file, after naming it.
std::string foreignElf(const std::string &what) {
#if defined(_WIN32)
    return what + "; Windows cannot load it: use the .p files";
#else
    return what + "; this ostrel-host loads " + (sizeof(void *) == 8 ? "64-bit x86-64" : "32-bit x86") +
           " libraries only";
#endif
}

std::vector<LoadableCase> cases() {
    std::vector<LoadableCase> all = {
        {"OwnPlugin", [] { return ownPlugin(SIZE_MAX); }, ""},
        {"Text",
         [] {
             return std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'};
         },
         "not a plug-in: neither a Windows DLL nor a shared library"},
        {"Empty", [] { return std::vector<unsigned char>{}; }, "not a plug-in"},
        {"DamagedPe",
         [] {
             return std::vector<unsigned char>{'M', 'Z', 0, 0};
         },
         "not a valid Windows DLL"},
    };
    // Foreign ELF files are named as what they are.
    const bool wide = sizeof(void *) == 8;
    // The width is chosen against the build: a 64-bit one gets class 1 with machine 3 (x86), a
    // 32-bit one class 2 with machine 62 (x86-64). Type 3 is a shared library, so the width is the
    // sole objection.
    all.push_back({"ElfOfTheOtherWidth", [wide] { return elfHeader(wide ? 1 : 2, 1, 3, wide ? 3 : 62); },
                   foreignElf(wide ? "a 32-bit Linux library" : "a 64-bit Linux library")});
    all.push_back(
        {"ElfForAArch64", [] { return elfHeader(2, 1, 3, 183); }, foreignElf("a library for AArch64")});
    all.push_back({"BigEndianElf", [] { return elfHeader(2, 2, 3, 21); },
                   foreignElf("a big-endian library for 64-bit PowerPC")});
    // Types 2 and 1 are a program and an object file. The expected words are the same in every
    // build, so the kind of file has to be reported even where the width would not fit either.
    all.push_back(
        {"ElfProgram", [] { return elfHeader(2, 1, 2, 62); }, "a program, not a shared library"});
    all.push_back(
        {"ElfObjectFile", [] { return elfHeader(2, 1, 1, 62); }, "an object file, not a shared library"});
    all.push_back({"ElfWithoutAClass", [] { return elfHeader(0, 1, 3, 62); }, "a damaged ELF file"});
#if defined(_WIN32)
    // PeBuilder writes 64-bit files, so this mismatch can be produced for a 32-bit host alone.
    if (sizeof(void *) == 4) {
        all.push_back({"OtherArchitecture", [] { return PeBuilder().build(1, 1, 4); },
                       "this is a 64-bit plug-in; use the 64-bit ostrel-host"});
    }
#else
    // Natively a cut-off library would be mapped past its end by the loader.
    all.push_back({"CutOffInsideItsCode", [] { return ownPlugin(1024); }, "the file is cut off"});
    // 16 bytes hold the identification and stop just before the type field.
    all.push_back({"JustTheElfMagic", [] { return ownPlugin(16); }, "a damaged ELF file"});
    // 40 bytes reach past type and machine but end short of both header lengths, 52 and 64.
    all.push_back({"CutOffInItsHeader", [] { return ownPlugin(40); }, "the ELF header is cut off"});
    all.push_back(
        {"WindowsDll", [] { return PeBuilder().build(1, 1, 4); },
         "this is a Windows plug-in (64-bit); this ostrel-host runs on Linux and cannot load it"});
#endif
    return all;
}

class Loadable : public ::testing::TestWithParam<LoadableCase> {};

TEST_P(Loadable, SaysWhatIsWrongBeforeTheLoaderRuns) {
    const LoadableCase &c = GetParam();
    const fs::path path = testFilePath("plugin.p");
    const std::vector<unsigned char> bytes = c.contents();
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before checkLoadable opens it; a named stream would need closing first.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string error;
    const bool loadable = checkLoadable(path.string(), &error);
    fs::remove(path);
    if (c.error.empty()) {
        EXPECT_TRUE(loadable) << error;
    } else {
        EXPECT_FALSE(loadable);
        // A substring is enough, so the message may name the file or add advice around the
        // expected words.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The name becomes part of the test's name, so it must be unique in the list and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Files, Loadable, ::testing::ValuesIn(cases()),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(LoadableFolder, AFolderIsNoPlugin) {
    std::string error;
    EXPECT_FALSE(checkLoadable(fs::temp_directory_path().string(), &error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace testhost
