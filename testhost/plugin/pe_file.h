// Reads the facts the test host checks in a plug-in file straight from its
// bytes: machine, exports, imports and sections. No loader is involved, so it
// works the same on every platform, and every offset taken from the file is
// checked against the buffer, so a malformed file yields a message, not a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

struct PeSection {
    std::string name;         // up to 8 chars, NULs stripped
    uint32_t virtualAddress;  // RVA
    uint32_t virtualSize;
    uint32_t characteristics;  // IMAGE_SCN_* flags
    uint32_t rawPointer = 0;   // where its bytes start in the file
    uint32_t rawExtent = 0;    // how many of them the loader maps
    bool executable() const;   // IMAGE_SCN_MEM_EXECUTE (0x20000000) or CNT_CODE (0x20)
    bool writable() const;     // IMAGE_SCN_MEM_WRITE (0x80000000)
};

struct PeExport {
    std::string name;
    uint32_t rva;    // from the export address table (via the ordinal table)
    bool forwarded;  // rva points inside the export directory
};

struct PeFacts {
    uint16_t machine = 0;    // 0x14c i386, 0x8664 x86-64
    bool pe32plus = false;   // optional header magic 0x20b
    bool dll = false;        // IMAGE_FILE_DLL (0x2000) in the file header characteristics
    uint32_t timestamp = 0;  // TimeDateStamp of the COFF file header
    uint64_t imageBase = 0;
    uint16_t subsystem = 0;               // IMAGE_SUBSYSTEM_* of the optional header (3: console)
    uint16_t dllCharacteristics = 0;      // IMAGE_DLLCHARACTERISTICS_* (0x100: NX_COMPAT)
    std::string exportName;               // the DLL name in the export directory ("" when none)
    std::vector<PeExport> exports;        // by name, in export name table order
    std::vector<std::string> importDlls;  // DLL names of the import directory, in order
    // Per entry of importDlls, the functions taken from it: names, "#N" for ordinals.
    std::vector<std::vector<std::string>> importFunctions;
    std::vector<PeSection> sections;
    uint32_t resourceRva = 0;  // the resource directory (0 when none), read by version_resource.h
    uint32_t resourceSize = 0;
    uint32_t headerBytes = 0;  // SizeOfHeaders, clamped to the file: the headers map to themselves
    const PeSection *sectionAt(uint32_t rva) const;  // the section holding rva, or nullptr
};

// Plug-ins are small: a larger file is refused before it is read.
inline constexpr size_t MaxPluginFileBytes = size_t{64} * 1024 * 1024;

// Reads a PE file from memory / from a path. Return false and set *error on anything malformed.
bool readPe(const std::vector<unsigned char> &bytes, PeFacts *facts, std::string *error);
bool readPeFile(const std::string &path, PeFacts *facts, std::string *error);
const char *machineName(uint16_t machine);      // "i386", "x86-64", or "unknown"
const char *subsystemName(uint16_t subsystem);  // "Windows GUI", "Windows console", ... or "unknown"
// The names of the flags set in a section's characteristics ("CNT_CODE",
// "MEM_EXECUTE", ...) and in DllCharacteristics ("DYNAMIC_BASE", ...), in the
// order of their bits; bits without a name as one hexadecimal word at the end.
std::vector<std::string> sectionFlagNames(uint32_t characteristics);
std::vector<std::string> dllCharacteristicNames(uint16_t characteristics);
// Whether `bytes` begin as a PE file does, with the DOS header's "MZ".
bool startsLikePe(const std::vector<unsigned char> &bytes);

// The `length` bytes the loader maps at `rva`, read from the file that `facts`
// describes; false when they do not all lie in one section's file data (or
// in the headers).
bool peBytesAt(const std::vector<unsigned char> &file, const PeFacts &facts, uint32_t rva,
               uint32_t length, std::vector<unsigned char> *out);

}  // namespace testhost
