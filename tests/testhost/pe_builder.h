// A small PE file built byte by byte, for the tests of the test host's file
// readers: the smallest DLL they accept, and hostile variants of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace testhost {

// A PE32+ DLL with one section (.idata at RVA 0x1000, file offset 0x200)
// holding `descriptors` import descriptors that share one DLL name and one
// lookup table of `entries` imports, all by the same name of `nameLength`
// characters.
class PeBuilder {
  public:
    static constexpr uint32_t SectionRva = 0x1000;
    static constexpr size_t SectionAt = 0x200;

    std::vector<unsigned char> build(uint32_t descriptors, uint32_t entries, size_t nameLength) {
        // The section: descriptors and their terminator, the DLL name, the
        // hint and function name, the lookup table and its terminator.
        const uint32_t dllName = (descriptors + 1) * 20;
        const uint32_t functionName = dllName + 8;
        const uint32_t table = (functionName + 2 + static_cast<uint32_t>(nameLength) + 1 + 7) & ~7u;
        const uint32_t sectionSize = table + (entries + 1) * 8;
        bytes.assign(SectionAt + sectionSize, 0);

        put16(0, 0x5A4D);  // "MZ"
        put32(0x3c, 0x40);
        put32(0x40, 0x00004550);  // "PE\0\0"
        const size_t coff = 0x44;
        put16(coff, 0x8664);
        put16(coff + 2, 1);        // one section
        put16(coff + 16, 240);     // optional header size
        put16(coff + 18, 0x2022);  // DLL, executable, large addresses
        const size_t optional = coff + 20;
        put16(optional, 0x20b);
        put32(optional + 56, SectionRva + ((sectionSize + 0xFFF) & ~0xFFFu));  // SizeOfImage
        put32(optional + 60, SectionAt);                                       // SizeOfHeaders
        put32(optional + 108, 16);
        put32(optional + 112 + 8, SectionRva);  // import directory
        put32(optional + 112 + 12, (descriptors + 1) * 20);
        const size_t section = optional + 240;
        std::memcpy(&bytes[section], ".idata", 6);
        put32(section + 8, sectionSize);
        put32(section + 12, SectionRva);
        put32(section + 16, sectionSize);
        put32(section + 20, SectionAt);
        put32(section + 36, 0xC0000040);  // initialised data, readable, writable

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

  private:
    void put16(size_t at, uint32_t value) {
        bytes[at] = static_cast<unsigned char>(value);
        bytes[at + 1] = static_cast<unsigned char>(value >> 8);
    }
    void put32(size_t at, uint32_t value) {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    }
    std::vector<unsigned char> bytes;
};

}  // namespace testhost
