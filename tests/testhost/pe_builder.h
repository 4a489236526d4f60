// A small PE file built byte by byte, for the tests of the test host's file
// readers and the PE fuzzer's seeds: the smallest DLL they accept, hostile
// variants of it, and one shaped like a plug-in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testhost/files/byte_order.h"

namespace testhost {

// A PE32+ DLL with one section (.idata at RVA 0x1000, file offset 0x200).
class PeBuilder {
  public:
    static constexpr uint32_t SectionRva = 0x1000;
    static constexpr size_t SectionAt = 0x200;
    // Where the file's COFF header, optional header and section header lie.
    static constexpr size_t CoffHeaderAt = 0x44;
    static constexpr size_t OptionalHeaderAt = CoffHeaderAt + 20;
    static constexpr size_t SectionHeaderAt = OptionalHeaderAt + 240;

    // The section holds `descriptors` import descriptors that share one DLL
    // name and one lookup table of `entries` imports, all by the same name of
    // `nameLength` characters.
    std::vector<unsigned char> build(uint32_t descriptors, uint32_t entries, size_t nameLength) {
        // The section: descriptors and their terminator, the DLL name, the
        // hint and function name, the lookup table and its terminator.
        const uint32_t dllName = (descriptors + 1) * 20;
        const uint32_t functionName = dllName + 8;
        const uint32_t table = (functionName + 2 + static_cast<uint32_t>(nameLength) + 1 + 7) & ~7u;
        const uint32_t sectionSize = table + (entries + 1) * 8;
        headers(sectionSize, {0, 0, SectionRva, (descriptors + 1) * 20, 0, 0});

        for (uint32_t i = 0; i < descriptors; ++i) {
            put32(SectionAt + i * 20, SectionRva + table);         // lookup table
            put32(SectionAt + i * 20 + 12, SectionRva + dllName);  // DLL name
            put32(SectionAt + i * 20 + 16, SectionRva + table);    // address table
        }
        std::memcpy(&bytes[SectionAt + dllName], "a.dll", 5);
        std::memset(&bytes[SectionAt + functionName + 2], 'f', nameLength);
        for (uint32_t i = 0; i < entries; ++i)
            put32(SectionAt + table + i * 8, SectionRva + functionName);
        return bytes;
    }

    // What the test host reads in a plug-in, in the one section: an import of
    // pow from msvcrt.dll, an export directory of "plugin.p" naming
    // _mod_descrip, and a version resource (RT_VERSION, id 1, language 0x409)
    // with file version 1.2.3.4, a string table 040904B0 holding FileVersion
    // "1.2.3.4", and the translation 0x04B00409; in the headers, the console
    // subsystem and DllCharacteristics DYNAMIC_BASE and NX_COMPAT.
    std::vector<unsigned char> buildPlugin() {
        Section section;
        const uint32_t imports = section.at();
        section.zeros(40);  // one descriptor and the terminator
        const uint32_t importTable = section.at();
        section.zeros(16);  // one entry and the terminator
        const uint32_t importName = section.text("msvcrt.dll");
        const uint32_t functionName = section.at();
        section.zeros(2);  // the hint
        section.text("pow");

        section.align(16);
        const uint32_t exports = section.at();
        section.zeros(40);
        const uint32_t addresses = section.u32(SectionRva + imports);  // any RVA outside the directory
        const uint32_t names = section.u32(0);
        const uint32_t ordinals = section.u16(0);
        const uint32_t exportName = section.text("_mod_descrip");
        const uint32_t dllName = section.text("plugin.p");
        const uint32_t exportSize = section.at() - exports;

        // The resource directory: type 16, then id 1, then one language, then
        // the data entry; offsets count from the directory's start.
        section.align(16);
        const uint32_t resources = section.at();
        directory(&section, 16, 0x80000000u | 24);
        directory(&section, 1, 0x80000000u | 48);
        directory(&section, 0x409, 72);
        const uint32_t dataEntry = section.u32(0);
        section.u32(0);
        section.zeros(8);
        const uint32_t resourceSize = section.at() - resources;

        section.align(16);
        const uint32_t version = section.at();
        const size_t root = section.openBlock("VS_VERSION_INFO", 52, 0);
        const uint32_t fixedInfo[13] = {0xFEEF04BD, 0x10000, 0x00010002, 0x00030004, 0x00010002,
                                        0x00030004, 0x3F,    0,          0x40004,    2,
                                        0,          0,       0};
        for (const uint32_t word : fixedInfo) section.u32(word);
        const size_t stringInfo = section.openBlock("StringFileInfo", 0, 1);
        const size_t table = section.openBlock("040904B0", 0, 1);
        const size_t fileVersion = section.openBlock("FileVersion", 8, 1);
        section.text16("1.2.3.4");
        section.closeBlock(fileVersion);
        section.closeBlock(table);
        section.closeBlock(stringInfo);
        const size_t varInfo = section.openBlock("VarFileInfo", 0, 1);
        const size_t translation = section.openBlock("Translation", 4, 0);
        section.u32(0x04B00409);
        section.closeBlock(translation);
        section.closeBlock(varInfo);
        section.closeBlock(root);
        const uint32_t versionSize = section.at() - version;

        section.set32(imports, SectionRva + importTable);  // lookup table
        section.set32(imports + 12, SectionRva + importName);
        section.set32(imports + 16, SectionRva + importTable);  // address table
        section.set32(importTable, SectionRva + functionName);
        section.set32(exports + 12, SectionRva + dllName);
        section.set32(exports + 16, 1);  // ordinal base
        section.set32(exports + 20, 1);  // functions
        section.set32(exports + 24, 1);  // names
        section.set32(exports + 28, SectionRva + addresses);
        section.set32(exports + 32, SectionRva + names);
        section.set32(exports + 36, SectionRva + ordinals);
        section.set32(names, SectionRva + exportName);
        section.set32(dataEntry, SectionRva + version);
        section.set32(dataEntry + 4, versionSize);

        headers(static_cast<uint32_t>(section.bytes.size()),
                {SectionRva + exports, exportSize, SectionRva + imports, 40, SectionRva + resources,
                 resourceSize});
        std::memcpy(&bytes[SectionAt], section.bytes.data(), section.bytes.size());
        put16(OptionalHeaderAt + 68, 3);       // Subsystem: Windows console
        put16(OptionalHeaderAt + 70, 0x0140);  // DllCharacteristics: DYNAMIC_BASE, NX_COMPAT
        return bytes;
    }

  private:
    // The section's contents, written front to back; offsets are the section's.
    struct Section {
        std::vector<unsigned char> bytes;

        uint32_t at() const { return static_cast<uint32_t>(bytes.size()); }
        void zeros(size_t count) { bytes.insert(bytes.end(), count, 0); }
        void align(size_t to) { zeros((to - bytes.size() % to) % to); }
        uint32_t u16(uint16_t value) {
            const uint32_t start = at();
            appendLittle16(bytes, value);
            return start;
        }
        uint32_t u32(uint32_t value) {
            const uint32_t start = at();
            appendLittle32(bytes, value);
            return start;
        }
        uint32_t text(const std::string &value) {
            const uint32_t start = at();
            bytes.insert(bytes.end(), value.begin(), value.end());
            bytes.push_back(0);
            return start;
        }
        void text16(const std::string &value) {
            for (const char c : value) u16(static_cast<unsigned char>(c));
            u16(0);
        }
        void set32(uint32_t offset, uint32_t value) { writeLittle32(&bytes[offset], value); }
        // A version block: its length (set by closeBlock), value length, type
        // (1: text), key, and its value and children, each aligned to 4 bytes.
        size_t openBlock(const std::string &key, uint16_t valueLength, uint16_t type) {
            const size_t start = at();
            u16(0);
            u16(valueLength);
            u16(type);
            text16(key);
            align(4);
            return start;
        }
        void closeBlock(size_t start) {
            align(4);
            writeLittle16(&bytes[start], static_cast<uint16_t>(bytes.size() - start));
        }
    };

    // A resource directory of one entry by id.
    static void directory(Section *section, uint32_t id, uint32_t target) {
        section->zeros(14);
        section->u16(1);
        section->u32(id);
        section->u32(target);
    }

    // The headers of a file whose one section takes `sectionSize` bytes, and
    // the export, import and resource directories (RVA and size of each).
    struct Directories {
        uint32_t exportRva, exportSize, importRva, importSize, resourceRva, resourceSize;
    };
    void headers(uint32_t sectionSize, const Directories &directories) {
        bytes.assign(SectionAt + sectionSize, 0);
        put16(0, 0x5A4D);  // "MZ"
        put32(0x3c, 0x40);
        put32(0x40, 0x00004550);  // "PE\0\0"
        const size_t coff = CoffHeaderAt;
        put16(coff, 0x8664);
        put16(coff + 2, 1);        // one section
        put16(coff + 16, 240);     // optional header size
        put16(coff + 18, 0x2022);  // DLL, executable, large addresses
        const size_t optional = OptionalHeaderAt;
        put16(optional, 0x20b);
        put32(optional + 56, SectionRva + ((sectionSize + 0xFFF) & ~0xFFFu));  // SizeOfImage
        put32(optional + 60, SectionAt);                                       // SizeOfHeaders
        put32(optional + 108, 16);
        put32(optional + 112, directories.exportRva);
        put32(optional + 112 + 4, directories.exportSize);
        put32(optional + 112 + 8, directories.importRva);
        put32(optional + 112 + 12, directories.importSize);
        put32(optional + 112 + 16, directories.resourceRva);
        put32(optional + 112 + 20, directories.resourceSize);
        const size_t section = SectionHeaderAt;
        std::memcpy(&bytes[section], ".idata", 6);
        put32(section + 8, sectionSize);
        put32(section + 12, SectionRva);
        put32(section + 16, sectionSize);
        put32(section + 20, SectionAt);
        put32(section + 36, 0xC0000040);  // initialised data, readable, writable
    }

    void put16(size_t at, uint16_t value) { writeLittle16(&bytes[at], value); }
    void put32(size_t at, uint32_t value) { writeLittle32(&bytes[at], value); }
    std::vector<unsigned char> bytes;
};

}  // namespace testhost
