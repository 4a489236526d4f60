/*
 * Judges from a file's bytes whether this process could load it, and words the refusal before the
 * system loader is involved. The path overload reads the file and hands the bytes to the other
 * overload, whose test of the first bytes picks the Windows or the ELF check. Both checks go from
 * the general to the particular: whether the headers hold up, whether the file is a shared
 * library, then whether it suits this build. No state is kept between calls.
 */
#include "testhost/plugin/loadable.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "testhost/files/byte_order.h"
#include "testhost/files/input_file.h"
#include "testhost/plugin/pe_file.h"

namespace testhost {
namespace {

constexpr bool ThisIs64Bit = sizeof(void *) == 8;
#if defined(_WIN32)
constexpr bool ThisIsWindows = true;
#else
constexpr bool ThisIsWindows = false;
#endif

// Does no bounds check, so callers must have checked the range. Little-endian only: checkElfFile
// calls it after big-endian files have been refused.
uint64_t little(const FileBytes &bytes, size_t at, size_t width) { return readLittle(&bytes[at], width); }

std::string bits(bool wide) { return wide ? "64-bit" : "32-bit"; }

bool checkWindowsFile(const std::string &path, const FileBytes &bytes, std::string *error) {
    PeFacts facts;
    std::string reason;
    if (!readPe(bytes, &facts, &reason))
        return refuseFile(error, path, "not a valid Windows DLL: " + reason);
    if (!facts.dll) return refuseFile(error, path, "a Windows program, not a DLL");
    // Past the next check the machine is x86-64 or i386, so `wide` being false means exactly
    // 32-bit x86 and the messages below can name the width.
    const bool wide = facts.machine == 0x8664;
    if (!wide && facts.machine != 0x14c) {
        return refuseFile(
            error, path,
            std::string("a Windows DLL for another processor (") + machineName(facts.machine) + ")");
    }
    // Tested before the width, so that off Windows a DLL of either width gets advice naming the
    // Windows host that matches the DLL, not this process.
    if (!ThisIsWindows) {
        return refuseFile(error, path,
                          "this is a Windows plug-in (" + bits(wide) +
                              "); this ostrel-host runs on Linux and cannot load it: use the " +
                              bits(wide) + " ostrel-host.exe, on Windows or under Wine");
    }
    if (wide != ThisIs64Bit) {
        return refuseFile(error, path,
                          "this is a " + bits(wide) + " plug-in; use the " + bits(wide) + " ostrel-host");
    }
    return true;
}

// ELF machine codes (e_machine) a user may come across.
std::string elfMachineName(uint64_t machine) {
    switch (machine) {
        case 2: return "SPARC";
        case 3: return "x86";
        case 8: return "MIPS";
        case 20: return "PowerPC";
        case 21: return "64-bit PowerPC";
        case 22: return "IBM Z";
        case 40: return "ARM";
        case 43: return "SPARC V9";
        case 62: return "x86-64";
        case 183: return "AArch64";
        case 243: return "RISC-V";
        case 258: return "LoongArch";
        default: break;
    }
    char text[32];
    // e_machine holds 16 bits, so the cast loses nothing and the longest text, such as "machine
    // 0xFFFF", fits well inside the buffer.
    std::snprintf(text, sizeof text, "machine 0x%X", static_cast<unsigned>(machine));
    return text;
}

#if defined(__x86_64__)
constexpr uint64_t ThisElfMachine = 62;
#elif defined(__i386__)
constexpr uint64_t ThisElfMachine = 3;
#elif defined(__aarch64__)
constexpr uint64_t ThisElfMachine = 183;
#else
constexpr uint64_t ThisElfMachine = 0;  // decided by the loader alone
#endif

// The ELF header says what the file is: its class (32 or 64 bits), byte
// order, type and machine. Then every loaded segment must lie in the file:
// the loader maps segments by their offsets and sizes without looking at the
// file's.
bool checkElfFile(const std::string &path, const FileBytes &bytes, std::string *error) {
    // Twenty bytes reach just past e_machine, which sits at 18 and 19. Byte 4 is the class (1 for
    // 32-bit, 2 for 64-bit), byte 5 the byte order (1 little, 2 big).
    if (bytes.size() < 20 || (bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2)) {
        return refuseFile(error, path, "a damaged ELF file (its header is cut off or names no class)");
    }
    const bool wide = bytes[4] == 2;
    const bool bigEndian = bytes[5] == 2;
    // Type and machine are stored in the file's own byte order. The bytes 00 15 of a big-endian
    // 64-bit PowerPC library are machine 21; read little-endian they would give 5376 and an
    // unknown name.
    const uint64_t type = bigEndian ? readBig(&bytes[16], 2) : readLittle(&bytes[16], 2);
    const uint64_t machine = bigEndian ? readBig(&bytes[18], 2) : readLittle(&bytes[18], 2);
    // "a 32-bit Linux library", "a big-endian library for 64-bit PowerPC"
    const bool oursButWidth = !bigEndian && (machine == 3 || machine == 62) &&
                              (ThisElfMachine == 3 || ThisElfMachine == 62);
    const std::string what = oursButWidth
                                 ? "a " + bits(wide) + " Linux library"
                                 : std::string(bigEndian ? "a big-endian library" : "a library") +
                                       " for " + elfMachineName(machine);
    if (type != 3) {  // ET_DYN
        const char *kind = type == 1   ? "an object file"
                           : type == 2 ? "a program"
                           : type == 4 ? "a core dump"
                                       : "an ELF file";
        return refuseFile(error, path, std::string(kind) + ", not a shared library");
    }
    // Windows builds refuse every remaining ELF file here, so the rest concerns ELF hosts.
    if (ThisIsWindows)
        return refuseFile(error, path, what + "; Windows cannot load it: use the .p files");
    // Class and machine are compared separately, because machine 62 also occurs with the 32-bit
    // class. ThisElfMachine 0 drops the machine comparison.
    const bool ours = !bigEndian && wide == ThisIs64Bit &&
                      (ThisElfMachine == 0 || machine == ThisElfMachine);
    if (!ours) {
        return refuseFile(error, path,
                          what + "; this ostrel-host loads " + bits(ThisIs64Bit) + " " +
                              elfMachineName(ThisElfMachine) + " libraries only");
    }
    const size_t headerSize = wide ? 64 : 52;
    if (bytes.size() < headerSize) return refuseFile(error, path, "the ELF header is cut off");
    const uint64_t table = little(bytes, wide ? 32 : 28, wide ? 8 : 4);
    const uint64_t entrySize = little(bytes, wide ? 54 : 42, 2);
    const uint64_t entries = little(bytes, wide ? 56 : 44, 2);
    const uint64_t minimumEntry = wide ? 56 : 32;
    // Dividing keeps a huge count from overflowing a product, and the tests before it keep the
    // divisor above zero and the subtraction from wrapping. In a 1000-byte file with the table at
    // 64 and 56-byte entries, 936 / 56 allows 16 entries.
    if (entrySize < minimumEntry || table > bytes.size() ||
        entries > (bytes.size() - table) / entrySize) {
        return refuseFile(error, path, "the ELF program headers lie outside the file");
    }
    for (uint64_t i = 0; i < entries; ++i) {
        const size_t entry = static_cast<size_t>(table + i * entrySize);
        if (little(bytes, entry, 4) != 1) continue;  // PT_LOAD
        const uint64_t offset = little(bytes, entry + (wide ? 8 : 4), wide ? 8 : 4);
        // The size in the file, not in memory: what memory has beyond it is zero-filled and need
        // not be in the file.
        const uint64_t size = little(bytes, entry + (wide ? 32 : 16), wide ? 8 : 4);
        if (offset > bytes.size() || size > bytes.size() - offset) {
            return refuseFile(error, path,
                              "the file is cut off: a part of the library lies past its end");
        }
    }
    return true;
}

}  // namespace

bool checkLoadable(const std::string &path, std::string *error) {
    FileBytes bytes;
    if (!readInputFile(path, MaxPluginFileBytes, &bytes, error)) return false;
    return checkLoadable(path, bytes, error);
}

bool checkLoadable(const std::string &name, const FileBytes &bytes, std::string *error) {
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z')
        return checkWindowsFile(name, bytes, error);
    if (bytes.size() >= 6 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
        return checkElfFile(name, bytes, error);
    }
    return refuseFile(error, name, "not a plug-in: neither a Windows DLL nor a shared library");
}

std::string windowsLoadError(unsigned long code) {
    const char *words = nullptr;
    switch (code) {
        case 2: words = "the file was not found"; break;
        case 5: words = "access is denied"; break;
        case 126: words = "a library it needs is missing"; break;
        case 127: words = "a function it needs is missing from a library"; break;
        case 193: words = "not a valid Windows library for this ostrel-host"; break;
        case 1114: words = "its start-up failed"; break;
        default: words = "the Windows loader refused it"; break;
    }
    // The number stays in the text because the default words cover many codes.
    return std::string(words) + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace testhost
