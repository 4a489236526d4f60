// The Windows deliverable as a file: what the host's loader and an artist's
// machine see before any code runs.
#include "tests/plugin_under_test.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "testhost/plugin/pe_file.h"
#include "testhost/plugin/version_resource.h"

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
        file = pluginUnderTestBytes();
        ASSERT_FALSE(file.empty());
    }
    PeFacts facts;
    std::vector<unsigned char> file;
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

TEST_F(Deliverable, ExportTableCarriesTheFileName) { EXPECT_EQ(facts.exportName, OSTREL_PLUGIN_FILE); }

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

// The host process may load the file at any address (DYNAMIC_BASE) and runs
// with data that cannot be executed (NX_COMPAT), as every current linker sets
// by default; and no section is code that can be written.
TEST_F(Deliverable, MayMoveAndKeepsCodeAndDataApart) {
    constexpr uint16_t DynamicBase = 0x0040;
    constexpr uint16_t NxCompat = 0x0100;
    EXPECT_EQ(facts.dllCharacteristics & DynamicBase, DynamicBase) << "DYNAMIC_BASE";
    EXPECT_EQ(facts.dllCharacteristics & NxCompat, NxCompat) << "NX_COMPAT";
    for (const PeSection &section : facts.sections) {
        EXPECT_FALSE(section.executable() && section.writable()) << section.name;
    }
}

TEST_F(Deliverable, ExportResolvesToTheLoadedRecord) {
    const uintptr_t loaded = reinterpret_cast<uintptr_t>(pluginUnderTest().record);
    EXPECT_EQ(loaded - pluginUnderTest().imageBegin, facts.exports.at(0).rva);
}

// How this project's release build makes the file, by the link flags of
// cmake/mingw-common.cmake and CMakeLists.txt: the static runtime, no
// timestamp, pow bound to msvcrt.dll. They hold for the files built here. A
// build with another toolchain may differ and still be right (Visual Studio
// stamps the time and imports its own runtime), so the check kit, which also
// serves such builds, leaves this fixture out; on a real system, loading the
// file at all shows that what it imports is there.
class ReleaseBuild : public Deliverable {};

TEST_F(ReleaseBuild, ImportsOnlySystemLibraries) {
    std::vector<std::string> imports;
    for (const std::string &dll : facts.importDlls) imports.push_back(lowercase(dll));
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

// Every output comes from the system runtime's pow (node/power.h), which the
// loader binds, not from the copy of pow that mingw-w64 would link in.
TEST_F(ReleaseBuild, ImportsPowFromTheSystemRuntime) {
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

TEST_F(ReleaseBuild, CarriesNoTimestamp) { EXPECT_EQ(facts.timestamp, 0u); }

// mingw-w64's link of a DLL: the console subsystem (which the loader ignores
// for a DLL; Visual Studio writes the GUI one), and all code in .text.
TEST_F(ReleaseBuild, IsAConsoleSubsystemDllWithItsCodeInText) {
    EXPECT_EQ(facts.subsystem, 3) << subsystemName(facts.subsystem);
    std::vector<std::string> code;
    for (const PeSection &section : facts.sections) {
        if (section.executable()) code.push_back(section.name);
    }
    EXPECT_EQ(code, std::vector<std::string>{".text"});
}

// What Windows shows for the file under Properties > Details: the release
// version (the one the release zip is named after), the names and LICENSE's
// copyright line.
TEST_F(Deliverable, VersionResourceNamesTheFileAndTheRelease) {
    VersionResource version;
    std::string error;
    ASSERT_TRUE(readVersionResource(file, facts, &version, &error)) << error;

    // The release's three numbers, and 0 for the fourth.
    unsigned parts[4] = {};
    ASSERT_EQ(std::sscanf(OSTREL_VERSION, "%u.%u.%u", &parts[0], &parts[1], &parts[2]), 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(version.fileVersion[i], parts[i]) << "file version part " << i;
        EXPECT_EQ(version.productVersion[i], parts[i]) << "product version part " << i;
    }
    EXPECT_EQ(version.fileType, 2u) << "VFT_DLL";

    const std::string copyright = OSTREL_COPYRIGHT;
    ASSERT_FALSE(copyright.empty()) << "no copyright line in LICENSE";

    EXPECT_EQ(version.stringTable, "040904B0") << "English (United States), Unicode";
    EXPECT_EQ(version.translations, std::vector<uint32_t>{0x04B00409});
    const std::map<std::string, std::string> expected = {
        {"FileDescription", std::string("Ostrel(mirp5) gamma node for LightWave 3D (") +
                                (sizeof(void *) == 8 ? "64-bit)" : "32-bit)")},
        {"FileVersion", OSTREL_VERSION},
        {"InternalName", std::string(OSTREL_PLUGIN_FILE).substr(0, std::strlen(OSTREL_PLUGIN_FILE) - 2)},
        {"LegalCopyright", copyright},
        {"OriginalFilename", OSTREL_PLUGIN_FILE},
        {"ProductName", "Ostrel(mirp5)"},
        {"ProductVersion", OSTREL_VERSION},
    };
    EXPECT_EQ(version.strings, expected);
}
}  // namespace
}  // namespace testhost
