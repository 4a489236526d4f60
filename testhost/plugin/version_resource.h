// Reads the version resource of a PE file (VS_VERSION_INFO, what Explorer
// shows under Properties > Details) straight from its bytes, as pe_file.h
// reads the rest. Every offset taken from the file is checked, so a malformed
// resource yields a message, not a crash.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testhost/plugin/pe_file.h"

namespace testhost {

struct VersionResource {
    // VS_FIXEDFILEINFO: each version as four 16-bit parts, most significant first.
    uint16_t fileVersion[4] = {};
    uint16_t productVersion[4] = {};
    uint32_t fileOs = 0;    // VOS_* (0x40004: Windows NT, 32-bit API)
    uint32_t fileType = 0;  // VFT_* (2: a DLL)
    // The first string table: its language and code page ("040904B0") and its
    // strings by name ("FileVersion", "ProductName", ...). Characters outside
    // ASCII read as '?'.
    std::string stringTable;
    std::map<std::string, std::string> strings;
    // VarFileInfo's Translation: language in the low, code page in the high 16 bits.
    std::vector<uint32_t> translations;
};

// Finds the resource of type RT_VERSION (16), id 1, in any language, in the
// file that `facts` describes. False, with a reason, when there is none or
// it is malformed.
bool readVersionResource(const std::vector<unsigned char> &file, const PeFacts &facts,
                         VersionResource *version, std::string *error);

}  // namespace testhost
