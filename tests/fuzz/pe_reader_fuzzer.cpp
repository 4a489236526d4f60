// Random bytes into the PE reader, as `ostrel-host inspect` hands it any file:
// it must answer with facts or a message, never crash, and never allocate
// more than a plug-in could need (libFuzzer's -malloc_limit_mb and
// -rss_limit_mb turn a blow-up into a finding).
//
// The facts of an accepted file must agree with its headers read here at the
// offsets the PE format fixes (machine, flags, optional header, section
// table), and a second reading of the same bytes must give the same facts and
// the same version resource, or the same refusal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testhost/plugin/pe_file.h"
#include "testhost/plugin/version_resource.h"

namespace {

using Bytes = std::vector<unsigned char>;

void fail(const char *what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

// Little-endian fields; the caller has made sure they lie in the file.
uint64_t field(const Bytes &bytes, size_t at, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i > 0; --i) value = value << 8 | bytes[at + i - 1];
    return value;
}

bool lies(const Bytes &bytes, uint64_t at, uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

// What an accepted file's headers say, read straight from their offsets:
// e_lfanew at 0x3C; the signature, then the COFF header (machine +0, section
// count +2, time stamp +4, optional header size +16, characteristics +18);
// the optional header (magic +0, image base +28 in PE32, +24 in PE32+); the
// section table after it, 40 bytes a section (name +0, virtual size +8,
// virtual address +12, characteristics +36).
void checkHeaders(const Bytes &bytes, const testhost::PeFacts &facts) {
    if (!lies(bytes, 0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z')
        fail("accepted without a DOS header");
    const uint64_t pe = field(bytes, 0x3C, 4);
    if (!lies(bytes, pe, 24) || field(bytes, pe, 4) != 0x00004550)
        fail("accepted without a PE signature");
    const uint64_t coff = pe + 4;
    if (facts.machine != field(bytes, coff, 2)) fail("the machine is not the COFF header's");
    if (facts.timestamp != field(bytes, coff + 4, 4)) fail("the time stamp is not the COFF header's");
    if (facts.dll != ((field(bytes, coff + 18, 2) & 0x2000) != 0))
        fail("the DLL flag is not the COFF header's");
    const uint64_t optional = coff + 20;
    const uint64_t optionalSize = field(bytes, coff + 16, 2);
    if (!lies(bytes, optional, optionalSize) || optionalSize < 32)
        fail("accepted without an optional header");
    const uint64_t magic = field(bytes, optional, 2);
    if (magic != 0x10b && magic != 0x20b) fail("accepted with an unknown optional header magic");
    if (facts.pe32plus != (magic == 0x20b)) fail("PE32+ is not what the optional header's magic says");
    const uint64_t imageBase = magic == 0x20b ? field(bytes, optional + 24, 8)
                                              : field(bytes, optional + 28, 4);
    if (facts.imageBase != imageBase) fail("the image base is not the optional header's");

    const uint64_t sectionCount = field(bytes, coff + 2, 2);
    const uint64_t table = optional + optionalSize;
    if (facts.sections.size() != sectionCount || !lies(bytes, table, sectionCount * 40))
        fail("the sections are not the section table's");
    for (size_t index = 0; index < sectionCount; ++index) {
        const size_t header = static_cast<size_t>(table + index * 40);
        const testhost::PeSection &section = facts.sections[index];
        const std::string name(reinterpret_cast<const char *>(&bytes[header]),
                               strnlen(reinterpret_cast<const char *>(&bytes[header]), 8));
        if (section.name != name || section.virtualSize != field(bytes, header + 8, 4) ||
            section.virtualAddress != field(bytes, header + 12, 4) ||
            section.characteristics != field(bytes, header + 36, 4)) {
            fail("a section is not its row of the section table");
        }
    }
    if (facts.importFunctions.size() != facts.importDlls.size())
        fail("import functions not listed per imported DLL");
}

// Every fact of a reading, for telling two readings apart.
std::string describe(bool accepted, const testhost::PeFacts &facts, const std::string &error) {
    if (!accepted) return "refused: " + error;
    std::string text = std::to_string(facts.machine) + " " + std::to_string(facts.pe32plus) + " " +
                       std::to_string(facts.dll) + " " + std::to_string(facts.timestamp) + " " +
                       std::to_string(facts.imageBase) + " " + facts.exportName + " " +
                       std::to_string(facts.resourceRva) + " " + std::to_string(facts.resourceSize) +
                       "\n";
    for (const testhost::PeExport &entry : facts.exports)
        text += "export " + entry.name + " " + std::to_string(entry.rva) + " " +
                std::to_string(entry.forwarded) + "\n";
    for (size_t i = 0; i < facts.importDlls.size(); ++i) {
        text += "import " + facts.importDlls[i];
        for (const std::string &function : facts.importFunctions[i]) text += " " + function;
        text += "\n";
    }
    for (const testhost::PeSection &section : facts.sections) {
        text += "section " + section.name + " " + std::to_string(section.virtualAddress) + " " +
                std::to_string(section.virtualSize) + " " + std::to_string(section.characteristics) +
                " " + std::to_string(section.rawPointer) + " " + std::to_string(section.rawExtent) + "\n";
    }
    return text;
}

std::string describe(bool found, const testhost::VersionResource &version, const std::string &error) {
    if (!found) return "no version resource: " + error;
    std::string text = version.stringTable + " " + std::to_string(version.fileOs) + " " +
                       std::to_string(version.fileType);
    for (int i = 0; i < 4; ++i)
        text += " " + std::to_string(version.fileVersion[i]) + "." +
                std::to_string(version.productVersion[i]);
    for (const auto &[name, value] : version.strings) text += "\n" + name + "=" + value;
    for (const uint32_t translation : version.translations) text += " " + std::to_string(translation);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Bytes bytes(data, data + size);
    testhost::PeFacts facts;
    std::string error;
    const bool accepted = testhost::readPe(bytes, &facts, &error);
    if (!accepted && error.empty()) fail("a refused file without a message");
    testhost::PeFacts again;
    std::string againError;
    const bool acceptedAgain = testhost::readPe(bytes, &again, &againError);
    if (describe(accepted, facts, error) != describe(acceptedAgain, again, againError))
        fail("a second reading of the same bytes gave other facts");
    if (!accepted) return 0;
    checkHeaders(bytes, facts);

    testhost::VersionResource version, versionAgain;
    std::string versionError, versionErrorAgain;
    const bool found = testhost::readVersionResource(bytes, facts, &version, &versionError);
    if (!found && versionError.empty()) fail("a refused version resource without a message");
    const bool foundAgain = testhost::readVersionResource(bytes, facts, &versionAgain,
                                                          &versionErrorAgain);
    if (describe(found, version, versionError) != describe(foundAgain, versionAgain, versionErrorAgain))
        fail("a second reading of the same bytes gave another version resource");
    return 0;
}
