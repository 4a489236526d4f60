/*
 * Describes the machine and C runtime under a test run as three labelled lines of text, asking
 * cpuid, the C library or the Windows API directly. The preprocessor chooses the helpers: one pair
 * for system and runtime on Windows, another built on uname and glibc elsewhere, and cpuid on x86
 * alone. The exported function at the end joins what they return. They share no state, and a
 * question that goes unanswered becomes words in the text, so the caller has no error to handle.
 */
#include "tests/system_info.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/utsname.h>
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif
#endif

namespace testhost {
namespace {

// The processor's own name (cpuid's brand string, what Windows shows too), and
// whether it has SSE2, which the 32-bit plug-in's arithmetic needs.
std::string describeProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned registers[12] = {};
    std::string name = "unnamed";
    // The brand string takes the extended leaves 0x80000002 to 0x80000004, so the highest
    // supported one must reach the last of them; otherwise the name stays "unnamed".
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000004u) {
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            // Each leaf gives 16 bytes of text in the order EAX, EBX, ECX, EDX: leaf 1 fills
            // registers[4] to registers[7].
            unsigned *r = registers + 4 * leaf;
            __get_cpuid(0x80000002u + leaf, &r[0], &r[1], &r[2], &r[3]);
        }
        // One zeroed byte beyond the 48 ends the string even when the brand fills them all.
        char brand[sizeof registers + 1] = {};
        std::memcpy(brand, registers, sizeof registers);
        name = brand;
        // Some processors pad the name on the left. For a name of blanks alone the search gives
        // npos, and erase then empties it.
        name.erase(0, name.find_first_not_of(' '));
    }
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool sse2 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2);
    return name + (sse2 ? ", SSE2" : ", no SSE2");
#else
    return "not an x86 processor";
#endif
}

#if defined(_WIN32)

// The version Windows itself reports. GetVersionEx answers no later than the
// newest Windows the program's manifest names (6.2, Windows 8, for ours, which
// has none); RtlGetVersion tells the truth. Windows 11 still calls itself
// 10.0, from build 22000 on.
std::string describeWindows() {
    using RtlGetVersion = LONG(WINAPI *)(OSVERSIONINFOEXW *);
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto getVersion = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOEXW version = {};
    // The size must be set before the call: it tells RtlGetVersion that the longer structure, with
    // the product type and service pack, is there to fill.
    version.dwOSVersionInfoSize = sizeof version;
    if (!getVersion || getVersion(&version) != 0) return "Windows of unknown version";

    const unsigned major = version.dwMajorVersion, minor = version.dwMinorVersion;
    const unsigned build = version.dwBuildNumber;
    // Server and desktop editions share version numbers, so this is decided before the numbers are
    // looked at.
    const bool server = version.wProductType != VER_NT_WORKSTATION;
    const char *name = "Windows";
    if (server) {
        name = "Windows Server";
    } else if (major == 10) {
        // Both report 10.0: build 19045 gives Windows 10, build 22631 Windows 11.
        name = build >= 22000 ? "Windows 11" : "Windows 10";
    } else if (major == 6) {
        const char *names[] = {"Windows Vista", "Windows 7", "Windows 8", "Windows 8.1"};
        // The minor version is the index, 6.1 giving Windows 7; the bound keeps a higher one from
        // reading past the array.
        if (minor < 4) name = names[minor];
    } else if (major == 5) {
        name = "Windows XP";
    }
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " (%u.%u build %u", major, minor, build);
    std::string text = name + std::string(numbers);
    char servicePack[sizeof version.szCSDVersion] = {};
    WideCharToMultiByte(CP_UTF8, 0, version.szCSDVersion, -1, servicePack, sizeof servicePack, nullptr,
                        nullptr);
    if (servicePack[0]) text += std::string(", ") + servicePack;
    text += ")";

    SYSTEM_INFO system = {};
    // Unlike GetSystemInfo, this tells a 32-bit program on x64 Windows about the real processor;
    // the program's own width is added below.
    GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: text += ", 64-bit x64"; break;
        case PROCESSOR_ARCHITECTURE_INTEL: text += ", 32-bit x86"; break;
        case PROCESSOR_ARCHITECTURE_ARM64: text += ", 64-bit ARM"; break;
        default: text += ", processor architecture " + std::to_string(system.wProcessorArchitecture);
    }
    text += sizeof(void *) == 8 ? ", as a 64-bit program" : ", as a 32-bit program";

    using WineGetVersion = const char *(*)();
    const auto wine = reinterpret_cast<WineGetVersion>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_version")));
    // Wine's ntdll exports this function and Windows' does not, so a null pointer adds nothing.
    if (wine) text += std::string(", under Wine ") + wine();
    return text;
}

// The msvcrt.dll this process loaded (the plug-in binds pow to the same one):
// its file version and where it lies. A 32-bit program on 64-bit Windows gets
// the one in SysWOW64.
std::string describeRuntime() {
    // Finds only a module already loaded and takes no reference, so there is nothing to free.
    const HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    char path[MAX_PATH] = {};
    if (!runtime || !GetModuleFileNameA(runtime, path, sizeof path)) return "msvcrt.dll not loaded";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::string block(size, '\0');
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    // The order matters: each test needs the one before it to have succeeded. The pointer that
    // VerQueryValueA sets leads into block, which must outlive its use.
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &fixedSize) ||
        fixedSize < sizeof *fixed) {
        return std::string("msvcrt.dll of unknown version (") + path + ")";
    }
    char version[64];
    // Each 32-bit half packs two 16-bit numbers, high word first: 0x00070001 prints as 7.1.
    std::snprintf(version, sizeof version, "%u.%u.%u.%u", unsigned{HIWORD(fixed->dwFileVersionMS)},
                  unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                  unsigned{LOWORD(fixed->dwFileVersionLS)});
    return std::string("msvcrt.dll ") + version + " (" + path + ")";
}

#else

std::string describeOperatingSystem() {
    utsname names = {};
    if (uname(&names) != 0) return "unknown";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

std::string describeRuntime() {
#if defined(__GLIBC__)
    // This is the library running now, which may be newer than the one the program was built
    // against.
    return std::string("glibc ") + gnu_get_libc_version();
#else
    return "not glibc";
#endif
}

#endif

}  // namespace

std::string describeSystem() {
#if defined(_WIN32)
    const std::string system = describeWindows();
#else
    const std::string system = describeOperatingSystem();
#endif
    return "system: " + system + "\nprocessor: " + describeProcessor() +
           "\nruntime: " + describeRuntime() + "\n";
}

}  // namespace testhost
