#include "testhost/plugin/plugin_library.h"

#include "testhost/files/system_files.h"
#include "testhost/plugin/loadable.h"
#include "testhost/plugin/pe_file.h"
#include "testhost/plugin/plugin_calls.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "testhost/files/windows_paths.h"
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace testhost {
namespace {

constexpr size_t MaxRows = 64;
constexpr size_t MaxText = 4096;

// The address ranges the loader mapped the plug-in's image to.
struct LoadedRanges {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;  // mapped [begin, end)

    bool holds(const void *pointer, size_t size) const {
        const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
        for (const auto &[begin, end] : ranges) {
            if (at >= begin && at <= end && size <= end - at) return true;
        }
        return false;
    }
    bool holdsText(const char *text) const {
        for (size_t i = 0; i < MaxText; ++i) {
            if (!holds(text + i, 1)) return false;
            if (text[i] == '\0') return true;
        }
        return false;
    }
};

#if defined(_WIN32)

// The DLLs among the file's imports that the loader cannot find, by name
// ("libgcc_s_dw2-1.dll"): Windows' error 126 says only that one is
// missing. Each is looked for where the loader looks for a plug-in's: among
// the modules loaded, in the plug-in's folder, then on the system's path.
// Empty when all are there (one of theirs is missing then).
std::string missingImports(const InputFile &file, const std::wstring &name) {
    PeFacts facts;
    std::string error;
    if (!readPe(file.bytes(), &facts, &error)) return std::string();
    const std::wstring folder = name.substr(0, name.find_last_of(L"\\/") + 1);
    std::string missing;
    for (const std::string &dll : facts.importDlls) {
        const std::wstring wide = wideOf(dll);
        if (GetModuleHandleW(wide.c_str()) != nullptr) continue;
        if (GetFileAttributesW((folder + wide).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        HMODULE found = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (found != nullptr) {
            FreeLibrary(found);
            continue;
        }
        missing += (missing.empty() ? "" : ", ") + dll;
    }
    return missing;
}

// The loader takes the path that was checked, absolute, so that no other
// file can be picked: not one found on the search path by a name without a
// folder, nor one with ".dll" added to a name without an extension (a
// trailing dot says there is none). The checked file stays open meanwhile,
// shared for reading only, so that it cannot be replaced before it loads.
void *openLibrary(const InputFile &file, std::string *error) {
    const std::string &path = file.path();
    std::wstring name = systemPath(path);
    // The plain form where it fits, which every Windows loader takes.
    if (name.compare(0, 8, L"\\\\?\\UNC\\") == 0 && name.size() - 6 < MAX_PATH) {
        name = L"\\\\" + name.substr(8);
    } else if (name.compare(0, 4, L"\\\\?\\") == 0 && name.size() - 4 < MAX_PATH) {
        name = name.substr(4);
    }
    // The final name as the system sees it: trailing dots and spaces gone.
    const size_t folderEnd = name.find_last_of(L"\\/");
    if (name.find(L'.', folderEnd == std::wstring::npos ? 0 : folderEnd + 1) == std::wstring::npos) {
        if (name.compare(0, 4, L"\\\\?\\") == 0) {
            *error = "cannot load " + path +
                     ": a file without an extension this far down cannot be loaded";
            return nullptr;
        }
        name += L".";
    }
    HMODULE module;
    {
        const PluginCallMark mark(PluginCall::LoadFile);
        module = LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) {
        const DWORD code = GetLastError();
        const std::string missing = code == ERROR_MOD_NOT_FOUND ? missingImports(file, name) : "";
        *error = "cannot load " + path + ": " + windowsLoadError(code) +
                 (missing.empty() ? "" : ": " + missing + ", which this system lacks");
        return nullptr;
    }
    // A module already loaded under that name would be handed back instead.
    wchar_t loaded[32768];
    const DWORD length = GetModuleFileNameW(module, loaded, 32768);
    FileStatus status;
    bool missing = false;
    std::string reason;
    const std::string loadedPath = utf8Of(loaded, length);
    if (!statusOf(loadedPath, &status, &missing, &reason) || !(status.identity == file.identity())) {
        FreeLibrary(module);
        *error = "cannot load " + path + ": the loader gave another file, " + loadedPath;
        return nullptr;
    }
    return module;
}

void closeLibrary(void *handle) {
    const PluginCallMark mark(PluginCall::UnloadFile);
    FreeLibrary(static_cast<HMODULE>(handle));
}

void *findSymbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

// The loader maps the whole image, headers to SizeOfImage, in one piece.
bool imageOf(void *handle, const void *, LoadedRanges *image) {
    const auto *base = static_cast<const unsigned char *>(handle);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    image->ranges.push_back({begin, begin + nt->OptionalHeader.SizeOfImage});
    return true;
}

#else

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The file the loader mapped at `address`, as /proc/self/maps tells it: the
// object's own file, not whatever its name leads to now. False where there
// is no /proc.
bool mappedFile(const void *address, FileIdentity *identity) {
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(address);
    char line[4096 + 128];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long begin = 0, end = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*x %x:%x %lu", &begin, &end, &major, &minor, &inode) != 5)
            continue;
        if (at < begin || at >= end) continue;
        identity->volume = static_cast<uint64_t>(makedev(major, minor));
        identity->index = inode;
        found = true;
    }
    std::fclose(maps);
    return found;
}

// The loader takes the path that was checked, made absolute, so that no name
// is looked up on the library path (a name without a slash would be) and
// the plug-in's $ORIGIN is its own folder; then the file it mapped must be
// the file that was checked, not one that replaced it meanwhile nor one
// loaded before under the same name. (Its constructors have run by then: a
// loader cannot be asked first.)
void *openLibrary(const InputFile &file, std::string *error) {
    const std::string &path = file.path();
    const std::string name = absolutePath(path);
    void *handle;
    {
        const PluginCallMark mark(PluginCall::LoadFile);
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char *words = dlerror();
        *error = "cannot load " + path + ": " + replaced(words ? words : "unknown error", name, path);
        return nullptr;
    }
    link_map *map = nullptr;
    FileIdentity loaded;
    bool known = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                 mappedFile(map->l_ld, &loaded);
    if (!known && map != nullptr) {
        FileStatus status;
        bool missing = false;
        std::string reason;
        known = statusOf(map->l_name, &status, &missing, &reason);
        loaded = status.identity;
    }
    if (!known || !(loaded == file.identity())) {
        dlclose(handle);
        *error = "cannot load " + path + ": the loader gave another file than the one checked";
        return nullptr;
    }
    return handle;
}

void closeLibrary(void *handle) {
    const PluginCallMark mark(PluginCall::UnloadFile);
    dlclose(handle);
}

void *findSymbol(void *handle, const char *name) { return dlsym(handle, name); }

struct ImageSearch {
    uintptr_t inside;
    LoadedRanges *image;
};

// The loaded segments of the object that holds `search->inside`.
int collectSegments(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<ImageSearch *>(data);
    LoadedRanges found;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        found.ranges.push_back({begin, begin + header.p_memsz});
    }
    if (!found.holds(reinterpret_cast<const void *>(search->inside), 1)) return 0;
    *search->image = found;
    return 1;
}

bool imageOf(void *, const void *symbol, LoadedRanges *image) {
    ImageSearch search{reinterpret_cast<uintptr_t>(symbol), image};
    return dl_iterate_phdr(collectSegments, &search) != 0;
}

#endif

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Walks the server table and the tag lists, refusing anything that leaves the
// image or does not end within a sane number of rows.
bool readServers(const LoadedRanges &image, PluginLibrary *plugin, std::string *error) {
    const ServerEntry *row = plugin->record->servers;
    for (size_t index = 0;; ++index, ++row) {
        if (index == MaxRows) {
            *error = "server table has no terminating row within " + std::to_string(MaxRows) + " rows";
            return false;
        }
        if (!image.holds(row, sizeof *row)) {
            *error = "server table row " + std::to_string(index) + " lies outside the library";
            return false;
        }
        if (row->className == nullptr && row->serverName == nullptr && row->activate == nullptr &&
            row->tags == nullptr) {
            return true;
        }
        const std::string where = "server table row " + std::to_string(index);
        if (!image.holdsText(row->className) || !image.holdsText(row->serverName)) {
            *error = where + ": class or server name is not a text in the library";
            return false;
        }
        if (!image.holds(reinterpret_cast<const void *>(row->activate), 1)) {
            *error = where + ": activation function lies outside the library";
            return false;
        }
        PluginServer server{row, {}};
        for (const ServerTag *tag = row->tags;; ++tag) {
            if (server.tags.size() == MaxRows) {
                *error = where + ": tag list has no terminator";
                return false;
            }
            if (!image.holds(tag, sizeof *tag)) {
                *error = where + ": tag list lies outside the library";
                return false;
            }
            if (tag->text == nullptr) break;
            if (!image.holdsText(tag->text)) {
                *error = where + ": tag text lies outside the library";
                return false;
            }
            server.tags.push_back(tag);
        }
        plugin->servers.push_back(server);
    }
}

}  // namespace

bool openPlugin(const std::string &path, PluginLibrary *plugin, std::string *error) {
    *plugin = PluginLibrary{};
    InputFile file;
    if (!file.read(path, MaxPluginFileBytes, error)) return false;
    return openPlugin(file, plugin, error);
}

bool openPlugin(const InputFile &file, PluginLibrary *plugin, std::string *error) {
    *plugin = PluginLibrary{};
    const std::string &path = file.path();
    if (!checkLoadable(path, file.bytes(), error)) return false;
    plugin->handle = openLibrary(file, error);
    if (plugin->handle == nullptr) return false;

    const auto *record = static_cast<const ModuleRecord *>(findSymbol(plugin->handle, "_mod_descrip"));
    LoadedRanges image;
    bool ok = false;
    if (record == nullptr) {
        *error = path + " exports no _mod_descrip";
    } else if (!imageOf(plugin->handle, record, &image) || !image.holds(record, sizeof *record)) {
        *error = "_mod_descrip does not lie inside " + path;
    } else if (record->syncWord != ExpectedSyncWord) {
        *error = "_mod_descrip has sync word " + hex(record->syncWord) + ", expected " +
                 hex(ExpectedSyncWord);
    } else if (!image.holds(reinterpret_cast<const void *>(record->startup), 1) ||
               !image.holds(reinterpret_cast<const void *>(record->shutdown), 1)) {
        *error = "_mod_descrip: start-up or shut-down function lies outside the library";
    } else {
        plugin->record = record;
        ok = readServers(image, plugin, error);
    }
    if (!ok) {
        closePlugin(plugin);
        return false;
    }
    plugin->imageBegin = image.ranges.front().first;
    for (const auto &[begin, end] : image.ranges)
        plugin->imageEnd = end > plugin->imageEnd ? end : plugin->imageEnd;
    return true;
}

void closePlugin(PluginLibrary *plugin) {
    if (plugin->handle != nullptr) closeLibrary(plugin->handle);
    *plugin = PluginLibrary{};
}

const ServerEntry *findServer(const PluginLibrary &plugin, const char *className) {
    for (const PluginServer &server : plugin.servers) {
        if (std::strcmp(server.entry->className, className) == 0) return server.entry;
    }
    return nullptr;
}

namespace {

std::string executableDirectory() {
#if defined(_WIN32)
    wchar_t path[32768] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 32767);
    std::string result = utf8Of(path, length);
    const size_t slash = result.find_last_of("\\/");
#else
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string result(path, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t slash = result.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : result.substr(0, slash);
}

}  // namespace

std::string pathBesideExecutable(const std::string &fileName) {
    return executableDirectory() + "/" + fileName;
}

}  // namespace testhost
