// Files a user may hand to the loader by mistake: each is refused before the
// system loader sees it, with a message that says what to do instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testhost/plugin/loadable.h"
#include "tests/testhost/pe_builder.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LoadableCase {
    const char *name;
    std::function<std::vector<unsigned char>()> contents;  // the file's bytes
    const char *error;                                     // nullptr: loadable
};

// This build's own plug-in, whole or cut off.
std::vector<unsigned char> ownPlugin(size_t keep) {
    std::vector<unsigned char> bytes = bytesOf(OSTREL_PLUGIN_PATH);
    if (keep < bytes.size()) bytes.resize(keep);
    return bytes;
}

std::vector<LoadableCase> cases() {
    std::vector<LoadableCase> all = {
        {"OwnPlugin", [] { return ownPlugin(SIZE_MAX); }, nullptr},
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
#if defined(_WIN32)
    if (sizeof(void *) == 4) {
        all.push_back({"OtherArchitecture", [] { return PeBuilder().build(1, 1, 4); },
                       "this is a 64-bit plug-in; use the 64-bit ostrel-host"});
    }
#else
    // Natively a cut-off library would be mapped past its end by the loader.
    all.push_back({"CutOffInsideItsCode", [] { return ownPlugin(1024); }, "the file is cut off"});
    all.push_back({"JustTheElfMagic", [] { return ownPlugin(40); }, "a damaged or big-endian ELF file"});
    all.push_back(
        {"WindowsDll", [] { return PeBuilder().build(1, 1, 4); },
         "this is a Windows plug-in (64-bit); this ostrel-host runs on Linux and cannot load it"});
#endif
    return all;
}

class Loadable : public ::testing::TestWithParam<LoadableCase> {};

TEST_P(Loadable, SaysWhatIsWrongBeforeTheLoaderRuns) {
    const LoadableCase &c = GetParam();
    const fs::path path = fs::temp_directory_path() / ("ostrel-loadable-" + std::string(c.name) + ".p");
    const std::vector<unsigned char> bytes = c.contents();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string error;
    const bool loadable = checkLoadable(path.string(), &error);
    fs::remove(path);
    if (c.error == nullptr) {
        EXPECT_TRUE(loadable) << error;
    } else {
        EXPECT_FALSE(loadable);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Loadable, ::testing::ValuesIn(cases()),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(LoadableFolder, AFolderIsNoPlugin) {
    std::string error;
    EXPECT_FALSE(checkLoadable(fs::temp_directory_path().string(), &error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace testhost
