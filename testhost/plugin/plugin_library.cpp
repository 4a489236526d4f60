#include "testhost/plugin/plugin_library.h"

#include "testhost/plugin/loadable.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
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

void *openLibrary(const std::string &path, std::string *error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "cannot load " + path + ": " + windowsLoadError(GetLastError());
    }
    return module;
}

void closeLibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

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

void *openLibrary(const std::string &path, std::string *error) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        *error = "cannot load " + path + ": " + (reason ? reason : "unknown error");
    }
    return handle;
}

void closeLibrary(void *handle) { dlclose(handle); }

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
    if (!checkLoadable(path, error)) return false;
    plugin->handle = openLibrary(path, error);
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

std::string executableDirectory() {
    char path[4096] = {};
#if defined(_WIN32)
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path - 1);
    std::string result(path, length);
    const size_t slash = result.find_last_of("\\/");
#else
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string result(path, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t slash = result.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : result.substr(0, slash);
}

std::string pathBesideExecutable(const std::string &fileName) {
    return executableDirectory() + "/" + fileName;
}

}  // namespace testhost
