/*
 * Redirects one function that the plug-in imports by overwriting the address its calls go through.
 * replaceImport has findImportSlot locate that address by name in the loaded module's own import
 * tables, saves it for the caller, then has writeSlot make the memory writable and store the
 * replacement. Both helpers exist once for Windows and once for ELF systems. Calls from other
 * modules go through their own tables and are unaffected.
 */
#include "testhost/plugin/import_hook.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace testhost {
namespace {

#if defined(_WIN32)

void **findImportSlot(void *handle, const char *function) {
    auto *base = static_cast<unsigned char *>(handle);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    for (auto *library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         library->Name != 0; ++library) {
        // Two parallel arrays: the loader overwrites FirstThunk with addresses, so the names are
        // read through OriginalFirstThunk, and both pointers must advance together.
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An ordinal import has no name; its value is a number, not an offset to read from.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base +
                                                                                names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0) {
                return reinterpret_cast<void **>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

bool writeSlot(void **slot, void *value) {
    DWORD previous;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) return false;
    *slot = value;
    // Puts the old protection back. VirtualProtect fails without somewhere to store the protection
    // it replaces, hence previous twice.
    VirtualProtect(slot, sizeof *slot, previous, &previous);
    return true;
}

#else

void **findImportSlot(void *handle, const char *function) {
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    // The loader may or may not have relocated the table addresses in place.
    auto address = [map](ElfW(Addr) pointer) {
        // An address below the load base must still be an offset: with a base of 0x7f0000000000,
        // 0x3d8 becomes 0x7f00000003d8, while 0x7f00000003d8 stays as it is.
        return pointer < map->l_addr ? map->l_addr + pointer : pointer;
    };
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    const ElfW(Rela) * tables[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    // Entries may come in any order, so the tables and their sizes in bytes are collected before
    // the search. Index 0 holds the PLT relocations, index 1 the others, where a function called
    // without a PLT stub appears.
    for (const ElfW(Dyn) *entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym) *>(address(entry->d_un.d_ptr));
                break;
            case DT_STRTAB: strings = reinterpret_cast<const char *>(address(entry->d_un.d_ptr)); break;
            case DT_JMPREL:
                tables[0] = reinterpret_cast<const ElfW(Rela) *>(address(entry->d_un.d_ptr));
                break;
            case DT_PLTRELSZ: sizes[0] = entry->d_un.d_val; break;
            case DT_RELA:
                tables[1] = reinterpret_cast<const ElfW(Rela) *>(address(entry->d_un.d_ptr));
                break;
            case DT_RELASZ: sizes[1] = entry->d_un.d_val; break;
            default: break;
        }
    }
    if (symbols == nullptr || strings == nullptr) return nullptr;
    for (int t = 0; t < 2; ++t) {
        for (size_t i = 0; tables[t] != nullptr && i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela) &relocation = tables[t][i];
            const size_t symbol = ELF64_R_SYM(relocation.r_info);
            // Symbol 0 marks a relocation without a symbol, so there is no name to compare.
            if (symbol == 0) continue;
            if (std::strcmp(strings + symbols[symbol].st_name, function) == 0) {
                return reinterpret_cast<void **>(map->l_addr + relocation.r_offset);
            }
        }
    }
    return nullptr;
}

// The table may be read-only after relocation.
bool writeSlot(void **slot, void *value) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mprotect takes only a page-aligned start: with 4096-byte pages a slot at 0x5fd8 gives
    // 0x5000.
    void *start = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(slot) & ~(page - 1));
    if (mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return false;
    *slot = value;
    return true;
}

#endif

}  // namespace

bool replaceImport(const PluginLibrary &plugin, const char *function, void *replacement, void **original,
                   std::string *error) {
    void **slot = plugin.handle ? findImportSlot(plugin.handle, function) : nullptr;
    if (slot == nullptr) {
        *error = std::string("the plug-in imports no ") + function;
        return false;
    }
    *original = *slot;
    // The old address is handed out before this write, so a replacement can call through it as
    // soon as the slot changes.
    if (!writeSlot(slot, replacement)) {
        *error = std::string("cannot rebind ") + function;
        return false;
    }
    return true;
}

}  // namespace testhost
