/*
 * Parses a PE image held in memory into a PeFacts without mapping or running it. parse walks the
 * headers in file order, fills the section list and header size, and only then reads exports and
 * imports, since their addresses are RVAs that mapRva turns into file offsets with those two. A
 * FileLayout carries the buffer, the facts so far and one budget for names, shared by exports and
 * imports. readPe hands the facts out only when the whole parse succeeds; afterwards sectionAt and
 * peBytesAt answer questions by RVA.
 */
#include "testhost/plugin/pe_file.h"

#include "testhost/files/byte_order.h"
#include "testhost/files/input_file.h"

#include <cstddef>
#include <cstdio>
#include <utility>

namespace testhost {

namespace {

using Bytes = std::vector<unsigned char>;

// Caps so that a hostile file cannot make a loop spin or a string grow.
constexpr uint32_t MaxEntries = 4096;
// Counts characters without the terminator: 4096 pass, 4097 do not.
constexpr uint64_t MaxString = 4096;
// Caps on the whole file, not one loop: thousands of entries that all name
// the same long string would otherwise add up to gigabytes of copies.
constexpr uint32_t MaxNames = 65536;
// Used up before MaxNames once names average more than 64 bytes: 65536 times 64 is 4 MiB.
constexpr uint64_t MaxTextBytes = 4ull * 1024 * 1024;

constexpr uint32_t PeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t MagicPe32 = 0x10b;
constexpr uint16_t MagicPe32Plus = 0x20b;
constexpr uint16_t FileDll = 0x2000;
constexpr uint32_t ScnCntCode = 0x00000020;
constexpr uint32_t ScnMemExecute = 0x20000000;
constexpr uint32_t ScnMemWrite = 0x80000000;

struct NamedBit {
    uint32_t bit;
    const char *name;
};

// IMAGE_SCN_*, less the prefix: what a section holds, how the linker treats
// it, and how the loader maps it.
constexpr NamedBit SectionFlags[] = {
    {0x00000008, "TYPE_NO_PAD"},
    {ScnCntCode, "CNT_CODE"},
    {0x00000040, "CNT_INITIALIZED_DATA"},
    {0x00000080, "CNT_UNINITIALIZED_DATA"},
    {0x00000200, "LNK_INFO"},
    {0x00000800, "LNK_REMOVE"},
    {0x00001000, "LNK_COMDAT"},
    {0x00008000, "GPREL"},
    {0x01000000, "LNK_NRELOC_OVFL"},
    {0x02000000, "MEM_DISCARDABLE"},
    {0x04000000, "MEM_NOT_CACHED"},
    {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"},
    {ScnMemExecute, "MEM_EXECUTE"},
    {0x40000000, "MEM_READ"},
    {ScnMemWrite, "MEM_WRITE"},
};

// IMAGE_DLLCHARACTERISTICS_*, less the prefix: what the loader may do with
// the image (move it, map its data non-executable, ...).
constexpr NamedBit DllCharacteristicFlags[] = {
    {0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"},          {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"},       {0x0200, "NO_ISOLATION"},          {0x0400, "NO_SEH"},
    {0x0800, "NO_BIND"},         {0x1000, "APPCONTAINER"},          {0x2000, "WDM_DRIVER"},
    {0x4000, "GUARD_CF"},        {0x8000, "TERMINAL_SERVER_AWARE"},
};

// Byte offsets of the fields read; structures are never overlaid on the buffer.
constexpr uint64_t DosLfanew = 0x3c;
// The PE header offset at 0x3c is the last field, 4 bytes ending at 64, so checking this size
// covers reading it.
constexpr uint64_t DosHeaderSize = 64;
// Leaves out the 4-byte signature in front, hence the 4 + CoffSize in parse.
constexpr uint64_t CoffSize = 20;
constexpr uint64_t CoffMachine = 0;
constexpr uint64_t CoffNumberOfSections = 2;
constexpr uint64_t CoffTimeDateStamp = 4;
constexpr uint64_t CoffSizeOfOptionalHeader = 16;
constexpr uint64_t CoffCharacteristics = 18;
// This field and the next two lie at the same place in PE32 and PE32+; the image base and the
// directory count do not.
constexpr uint64_t OptSizeOfHeaders = 60;
constexpr uint64_t OptSubsystem = 68;
constexpr uint64_t OptDllCharacteristics = 70;
constexpr uint64_t Opt32ImageBase = 28;
constexpr uint64_t Opt32NumberOfRvaAndSizes = 92;
constexpr uint64_t Opt32DataDirectories = 96;
constexpr uint64_t Opt64ImageBase = 24;
// Four stack and heap sizes grow from 4 to 8 bytes in PE32+, which moves the count from 92 to 108.
constexpr uint64_t Opt64NumberOfRvaAndSizes = 108;
constexpr uint64_t Opt64DataDirectories = 112;
constexpr uint64_t DataDirectorySize = 8;
constexpr uint32_t DirExport = 0;
constexpr uint32_t DirImport = 1;
constexpr uint32_t DirResource = 2;
constexpr uint32_t DirKnown = 16;
constexpr uint64_t SectionHeaderSize = 40;
constexpr uint64_t SecVirtualSize = 8;
constexpr uint64_t SecVirtualAddress = 12;
constexpr uint64_t SecSizeOfRawData = 16;
constexpr uint64_t SecPointerToRawData = 20;
constexpr uint64_t SecCharacteristics = 36;
constexpr uint64_t ExportDirectorySize = 40;
constexpr uint64_t ExpName = 12;
constexpr uint64_t ExpNumberOfFunctions = 20;
constexpr uint64_t ExpNumberOfNames = 24;
constexpr uint64_t ExpAddressOfFunctions = 28;
constexpr uint64_t ExpAddressOfNames = 32;
constexpr uint64_t ExpAddressOfNameOrdinals = 36;
constexpr uint64_t ImportDescriptorSize = 20;
constexpr uint64_t ImpOriginalFirstThunk = 0;
constexpr uint64_t ImpName = 12;
constexpr uint64_t ImpFirstThunk = 16;
constexpr uint64_t ImportByNameHint = 2;  // the name follows a 16-bit hint

// Returns false so that a check can report and leave in one statement. A null `error` drops the
// message.
bool fail(std::string *error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Lists names in table order, clearing each bit as it is named, so that bits the table lacks are
// left over and end as one hex number. Section flags 0x60100020 give CNT_CODE, MEM_EXECUTE,
// MEM_READ and 0x100000.
template <size_t N>
std::vector<std::string> flagNames(const NamedBit (&table)[N], uint32_t flags) {
    std::vector<std::string> names;
    for (const NamedBit &flag : table) {
        if ((flags & flag.bit) == 0) continue;
        names.push_back(flag.name);
        flags &= ~flag.bit;
    }
    if (flags != 0) names.push_back(hex(flags));
    return names;
}

// Names from the file go into one-line messages, so control bytes must not.
std::string printable(const std::string &text) {
    std::string out = text;
    for (char &c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    }
    return out;
}

bool fits(const Bytes &bytes, uint64_t offset, uint64_t length) { return fitsIn(bytes, offset, length); }

// The getters are only called on ranges already checked with fits(); the
// second check just makes a slip return zero instead of reading past the end.
uint16_t get16(const Bytes &bytes, uint64_t offset) {
    return fits(bytes, offset, 2) ? readLittle16(&bytes[static_cast<size_t>(offset)]) : 0;
}

uint32_t get32(const Bytes &bytes, uint64_t offset) {
    return fits(bytes, offset, 4) ? readLittle32(&bytes[static_cast<size_t>(offset)]) : 0;
}

uint64_t get64(const Bytes &bytes, uint64_t offset) {
    return fits(bytes, offset, 8) ? readLittle(&bytes[static_cast<size_t>(offset)], 8) : 0;
}

// Maps rva to the file offset the loader maps it from, and tells how many
// bytes from there belong to the same section (or to the headers, which map
// to themselves). Only the part of a section that is both in the file and
// inside its virtual size is mapped; the rest is zero fill or padding.
bool mapRva(const PeFacts &facts, uint32_t rva, uint64_t *offset, uint64_t *available) {
    for (const PeSection &section : facts.sections) {
        // The first test keeps the subtraction from wrapping. For a section at 0x1000 with
        // rawPointer 0x400 and rawExtent 0x200, RVA 0x1010 gives offset 0x410 with 0x1f0 bytes
        // available. If sections overlap, the first listed wins.
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawExtent) {
            const uint32_t delta = rva - section.virtualAddress;
            *offset = static_cast<uint64_t>(section.rawPointer) + delta;
            *available = section.rawExtent - delta;
            return true;
        }
    }
    // Sections were tried first, so the headers get an RVA only when no section maps it.
    if (rva < facts.headerBytes) {
        *offset = rva;
        *available = facts.headerBytes - rva;
        return true;
    }
    return false;
}

// The file being read and what is known of it so far.
struct FileLayout {
    // Both pointers are borrowed. `facts` is the object parse is still filling, so its sections
    // and headerBytes must be set before a reader uses this.
    const Bytes *bytes;
    const PeFacts *facts;
    // What may still be copied out of the file: names and their bytes.
    mutable uint32_t namesLeft = MaxNames;
    // Mutable because the readers take the layout as const and still draw on the budget.
    mutable uint64_t textLeft = MaxTextBytes;
};

// The whole range must lie in one section or in the headers; one that runs on into a neighbouring
// section is refused even if the file has the bytes.
bool mapRange(const FileLayout &image, uint32_t rva, uint64_t length, uint64_t *offset) {
    uint64_t available = 0;
    return mapRva(*image.facts, rva, offset, &available) && length <= available;
}

bool readString(const FileLayout &image, uint32_t rva, const std::string &what, std::string *out,
                std::string *error) {
    uint64_t offset = 0;
    uint64_t available = 0;
    if (!mapRva(*image.facts, rva, &offset, &available))
        return fail(error, what + " at RVA " + hex(rva) + " lies outside the file");
    const Bytes &bytes = *image.bytes;
    // One more than MaxString leaves room for the terminator of a string of full length. With 5000
    // bytes available 4097 are searched; with 100, only those 100.
    const uint64_t limit = available < MaxString + 1 ? available : MaxString + 1;
    for (uint64_t i = 0; i < limit; ++i) {
        if (bytes[static_cast<size_t>(offset + i)] == 0) {
            // The budget is checked before the copy is made. An empty string still costs one name,
            // and the terminator costs no text.
            if (image.namesLeft == 0 || i > image.textLeft)
                return fail(error, "the file names more than " + std::to_string(MaxNames) +
                                       " strings or 4 MiB of text: not a plug-in");
            --image.namesLeft;
            image.textLeft -= i;
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            out->assign(begin, begin + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    // Having searched 4097 bytes means the string is too long; a smaller limit means the section
    // ended first.
    if (limit > MaxString)
        return fail(error, what + " at RVA " + hex(rva) + " is longer than 4096 characters");
    return fail(error, what + " at RVA " + hex(rva) + " runs past the end of its section");
}

bool readSections(const Bytes &bytes, uint64_t table, uint16_t count, std::vector<PeSection> *sections,
                  std::string *error) {
    if (count > MaxEntries)
        return fail(error, "too many sections (" + std::to_string(count) + ", limit 4096)");
    // This one check lets the loop index the header bytes directly.
    if (!fits(bytes, table, count * SectionHeaderSize))
        return fail(error, "section table lies outside the file");
    for (uint16_t index = 0; index < count; ++index) {
        const uint64_t header = table + index * SectionHeaderSize;
        PeSection section;
        // A name of exactly 8 characters has no terminator, so the count must stop the loop too.
        for (uint64_t i = 0; i < 8 && bytes[static_cast<size_t>(header + i)] != 0; ++i)
            section.name += static_cast<char>(bytes[static_cast<size_t>(header + i)]);
        section.virtualSize = get32(bytes, header + SecVirtualSize);
        section.virtualAddress = get32(bytes, header + SecVirtualAddress);
        section.characteristics = get32(bytes, header + SecCharacteristics);
        const uint32_t rawSize = get32(bytes, header + SecSizeOfRawData);
        const uint32_t rawPointer = get32(bytes, header + SecPointerToRawData);
        // A section without raw data may carry any pointer: its rawExtent becomes 0, so mapRva
        // never matches it.
        if (rawSize != 0 && !fits(bytes, rawPointer, rawSize))
            return fail(error, "section " + std::to_string(index) + " (" + printable(section.name) +
                                   ") raw data lies outside the file");
        // Virtual size 0x1234 with raw size 0x1400 maps 0x1234 bytes, leaving out the padding;
        // 0x3000 with 0x200 maps 0x200, as the rest is zero fill.
        section.rawPointer = rawPointer;
        // A zero virtual size is left by some linkers; then the raw size counts.
        section.rawExtent = section.virtualSize != 0 && section.virtualSize < rawSize
                                ? section.virtualSize
                                : rawSize;
        sections->push_back(std::move(section));
    }
    return true;
}

// Goes from names to addresses: entry i of the name table pairs with entry i of the ordinal table,
// whose value indexes the address table. Functions exported by ordinal alone are therefore not
// listed.
bool readExports(const FileLayout &image, uint32_t directoryRva, uint32_t directorySize, PeFacts *facts,
                 std::string *error) {
    const Bytes &bytes = *image.bytes;
    uint64_t directory = 0;
    if (!mapRange(image, directoryRva, ExportDirectorySize, &directory))
        return fail(error, "export directory lies outside the file");

    const uint32_t nameRva = get32(bytes, directory + ExpName);
    if (nameRva != 0 && !readString(image, nameRva, "export DLL name", &facts->exportName, error))
        return false;

    const uint32_t functionCount = get32(bytes, directory + ExpNumberOfFunctions);
    const uint32_t nameCount = get32(bytes, directory + ExpNumberOfNames);
    const uint32_t functions = get32(bytes, directory + ExpAddressOfFunctions);
    const uint32_t names = get32(bytes, directory + ExpAddressOfNames);
    const uint32_t ordinals = get32(bytes, directory + ExpAddressOfNameOrdinals);
    // functionCount needs no cap, since it only bounds the ordinals and is never looped over.
    if (nameCount > MaxEntries)
        return fail(error, "too many exports (" + std::to_string(nameCount) + ", limit 4096)");

    for (uint32_t index = 0; index < nameCount; ++index) {
        const std::string which = "export " + std::to_string(index);
        // Table entries are mapped one by one: 64-bit sums so a table near the
        // top of the address space cannot wrap around to a valid RVA.
        const uint64_t nameEntryRva = static_cast<uint64_t>(names) + 4ull * index;
        const uint64_t ordinalEntryRva = static_cast<uint64_t>(ordinals) + 2ull * index;
        uint64_t nameEntry = 0;
        uint64_t ordinalEntry = 0;
        if (nameEntryRva > UINT32_MAX ||
            !mapRange(image, static_cast<uint32_t>(nameEntryRva), 4, &nameEntry))
            return fail(error,
                        "export name table entry " + std::to_string(index) + " lies outside the file");
        if (ordinalEntryRva > UINT32_MAX ||
            !mapRange(image, static_cast<uint32_t>(ordinalEntryRva), 2, &ordinalEntry))
            return fail(error,
                        "export ordinal table entry " + std::to_string(index) + " lies outside the file");

        PeExport entry;
        if (!readString(image, get32(bytes, nameEntry), which + " name", &entry.name, error))
            return false;
        // This is an index from zero into the address table, not the ordinal importers use, which
        // has the directory's base added.
        const uint16_t ordinal = get16(bytes, ordinalEntry);
        if (ordinal >= functionCount)
            return fail(error, which + " (" + printable(entry.name) + ") has ordinal index " +
                                   std::to_string(ordinal) + " beyond the " +
                                   std::to_string(functionCount) + "-entry address table");
        // With the table at 0x2028, index 5 is at 0x203c. Several names may share one entry.
        const uint64_t addressEntryRva = static_cast<uint64_t>(functions) + 4ull * ordinal;
        uint64_t addressEntry = 0;
        if (addressEntryRva > UINT32_MAX ||
            !mapRange(image, static_cast<uint32_t>(addressEntryRva), 4, &addressEntry))
            return fail(error,
                        which + " (" + printable(entry.name) + ") address entry lies outside the file");
        // With a directory at 0x3000 of size 0x200, address 0x3150 is a forwarder and 0x1150 is
        // not.
        entry.rva = get32(bytes, addressEntry);
        // A forwarder's "address" is the RVA of a "DLL.Name" string kept in the directory.
        entry.forwarded = entry.rva >= directoryRva && entry.rva - directoryRva < directorySize;
        facts->exports.push_back(std::move(entry));
    }
    return true;
}

// One DLL's lookup table: entries of 4 (PE32) or 8 (PE32+) bytes up to a zero
// entry; the top bit marks an import by ordinal, otherwise the low 31 bits are
// the RVA of a hint and a name.
bool readImportNames(const FileLayout &image, uint32_t tableRva, bool pe32plus, const std::string &which,
                     std::vector<std::string> *names, std::string *error) {
    const Bytes &bytes = *image.bytes;
    const uint64_t entrySize = pe32plus ? 8 : 4;
    for (uint32_t index = 0;; ++index) {
        // The terminator must come at index 4095 at the latest, so 4095 imports per DLL are the
        // most accepted.
        if (index >= MaxEntries)
            return fail(error, which + " lookup table has no terminator within 4096 entries");
        const uint64_t entryRva = static_cast<uint64_t>(tableRva) + entrySize * index;
        uint64_t entry = 0;
        if (entryRva > UINT32_MAX || !mapRange(image, static_cast<uint32_t>(entryRva), entrySize, &entry))
            return fail(error,
                        which + " lookup entry " + std::to_string(index) + " lies outside the file");
        const uint64_t value = pe32plus ? get64(bytes, entry) : get32(bytes, entry);
        if (value == 0) return true;
        // The flag is the top bit of the entry's own width, 63 or 31; testing the wrong one would
        // take ordinals for names.
        const bool byOrdinal = pe32plus ? (value >> 63) != 0 : (value >> 31) != 0;
        if (byOrdinal) {
            // Ordinals have 16 bits, so the flag and the rest are masked off: 0x80000011 in PE32
            // becomes "#17".
            names->push_back(std::to_string(value & 0xffff).insert(0, 1, '#'));
            continue;
        }
        // An entry of 0x3050 points at the hint, so the name starts at 0x3052.
        const uint64_t nameRva = (value & 0x7fffffff) + ImportByNameHint;
        std::string name;
        if (nameRva > UINT32_MAX ||
            !readString(image, static_cast<uint32_t>(nameRva),
                        which + " function " + std::to_string(index), &name, error))
            return false;
        names->push_back(std::move(name));
    }
}

// Fills importDlls and importFunctions side by side: after success, element i of both comes from
// descriptor i.
bool readImports(const FileLayout &image, uint32_t directoryRva, PeFacts *facts, std::string *error) {
    const Bytes &bytes = *image.bytes;
    // The directory size is not trusted (linkers disagree on what it covers);
    // the all-zero descriptor ends the list, as it does for the loader.
    for (uint32_t index = 0;; ++index) {
        if (index >= MaxEntries)
            return fail(error, "import directory has no terminator within 4096 descriptors");
        const uint64_t descriptorRva = static_cast<uint64_t>(directoryRva) + ImportDescriptorSize * index;
        uint64_t descriptor = 0;
        if (descriptorRva > UINT32_MAX ||
            !mapRange(image, static_cast<uint32_t>(descriptorRva), ImportDescriptorSize, &descriptor))
            return fail(error, index == 0 ? std::string("import directory lies outside the file")
                                          : "import descriptor " + std::to_string(index) +
                                                " lies outside the file");
        // All 20 bytes must be zero to end the list. A descriptor with other fields set but no
        // name is an error, not the end.
        bool allZero = true;
        for (uint64_t i = 0; i < ImportDescriptorSize; ++i)
            allZero = allZero && bytes[static_cast<size_t>(descriptor + i)] == 0;
        if (allZero) return true;
        const uint32_t nameRva = get32(bytes, descriptor + ImpName);
        if (nameRva == 0)
            return fail(error, "import descriptor " + std::to_string(index) + " has no DLL name");
        std::string name;
        if (!readString(image, nameRva, "import " + std::to_string(index) + " DLL name", &name, error))
            return false;
        facts->importDlls.push_back(std::move(name));
        // The lookup table names what the loader binds; without one (old
        // linkers) the address table holds the same entries until binding.
        uint32_t thunks = get32(bytes, descriptor + ImpOriginalFirstThunk);
        if (thunks == 0) thunks = get32(bytes, descriptor + ImpFirstThunk);
        // Stays empty when neither table is given, and is still pushed below so that the two lists
        // keep the same length.
        std::vector<std::string> functions;
        if (thunks != 0 && !readImportNames(image, thunks, facts->pe32plus,
                                            "import " + std::to_string(index), &functions, error))
            return false;
        facts->importFunctions.push_back(std::move(functions));
    }
}

// Each size is checked before fields are read under it: DOS header, then signature with COFF
// header, then optional header, then directories. May leave `facts` partly filled on failure,
// which readPe hides from its caller.
bool parse(const Bytes &bytes, PeFacts *facts, std::string *error) {
    if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z')
        return fail(error, "not a PE file: no MZ header");
    if (bytes.size() < DosHeaderSize) return fail(error, "not a PE file: DOS header is truncated");
    const uint32_t peOffset = get32(bytes, DosLfanew);
    if (!fits(bytes, peOffset, 4 + CoffSize))
        return fail(error, "not a PE file: PE header at " + hex(peOffset) + " lies outside the file");
    if (get32(bytes, peOffset) != PeSignature)
        return fail(error, "not a PE file: no PE signature at " + hex(peOffset));

    const uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
    facts->machine = get16(bytes, coff + CoffMachine);
    const uint16_t sectionCount = get16(bytes, coff + CoffNumberOfSections);
    facts->timestamp = get32(bytes, coff + CoffTimeDateStamp);
    const uint16_t optionalSize = get16(bytes, coff + CoffSizeOfOptionalHeader);
    facts->dll = (get16(bytes, coff + CoffCharacteristics) & FileDll) != 0;

    const uint64_t optional = coff + CoffSize;
    // Two bounds apply from here: the optional header must lie in the file, and the fields read
    // must lie within its stated size. Two bytes are enough for the magic.
    if (!fits(bytes, optional, optionalSize)) return fail(error, "optional header lies outside the file");
    if (optionalSize < 2) return fail(error, "no optional header");
    const uint16_t magic = get16(bytes, optional);
    uint64_t directoriesAt = 0;
    uint32_t directoryCount = 0;
    if (magic == MagicPe32) {
        // 96 bytes hold everything up to the directory count; room for the directories is checked
        // below, once their number is known.
        if (optionalSize < Opt32DataDirectories)
            return fail(error,
                        "optional header is too small (" + std::to_string(optionalSize) + " bytes)");
        facts->imageBase = get32(bytes, optional + Opt32ImageBase);
        directoryCount = get32(bytes, optional + Opt32NumberOfRvaAndSizes);
        directoriesAt = Opt32DataDirectories;
    } else if (magic == MagicPe32Plus) {
        if (optionalSize < Opt64DataDirectories)
            return fail(error,
                        "optional header is too small (" + std::to_string(optionalSize) + " bytes)");
        facts->pe32plus = true;
        facts->imageBase = get64(bytes, optional + Opt64ImageBase);
        directoryCount = get32(bytes, optional + Opt64NumberOfRvaAndSizes);
        directoriesAt = Opt64DataDirectories;
    } else {
        return fail(error, "unknown optional header magic " + hex(magic));
    }
    const uint32_t sizeOfHeaders = get32(bytes, optional + OptSizeOfHeaders);
    facts->subsystem = get16(bytes, optional + OptSubsystem);
    facts->dllCharacteristics = get16(bytes, optional + OptDllCharacteristics);

    // Only the directories that exist may be read; counts beyond the known 16
    // are clamped, as the loader does.
    const uint32_t usedDirectories = directoryCount < DirKnown ? directoryCount : DirKnown;
    // With all 16 directories, PE32 needs 96 + 128 = 224 bytes and PE32+ needs 240.
    if (directoriesAt + usedDirectories * DataDirectorySize > optionalSize)
        return fail(error, "data directories do not fit in the optional header");
    // Zero stands for absent: a directory beyond the count keeps it, and its reader is then not
    // called.
    uint32_t exportRva = 0, exportSize = 0, importRva = 0;
    if (usedDirectories > DirExport) {
        exportRva = get32(bytes, optional + directoriesAt + DirExport * DataDirectorySize);
        exportSize = get32(bytes, optional + directoriesAt + DirExport * DataDirectorySize + 4);
    }
    if (usedDirectories > DirImport)
        importRva = get32(bytes, optional + directoriesAt + DirImport * DataDirectorySize);
    if (usedDirectories > DirResource) {
        facts->resourceRva = get32(bytes, optional + directoriesAt + DirResource * DataDirectorySize);
        facts->resourceSize = get32(bytes,
                                    optional + directoriesAt + DirResource * DataDirectorySize + 4);
    }

    // Capped at the file size, since mapRva maps the headers to themselves and must not lead past
    // the buffer.
    facts->headerBytes = static_cast<uint32_t>(sizeOfHeaders < bytes.size() ? sizeOfHeaders
                                                                            : bytes.size());
    // The section table is found from the optional header's stated size, not from the size of the
    // fields known here.
    if (!readSections(bytes, optional + optionalSize, sectionCount, &facts->sections, error))
        return false;
    FileLayout image;
    image.bytes = &bytes;
    image.facts = facts;
    if (exportRva != 0 && !readExports(image, exportRva, exportSize, facts, error)) return false;
    if (importRva != 0 && !readImports(image, importRva, facts, error)) return false;
    return true;
}

}  // namespace

// Either flag is enough: a section marked as code counts even without MEM_EXECUTE.
bool PeSection::executable() const { return (characteristics & (ScnMemExecute | ScnCntCode)) != 0; }

bool PeSection::writable() const { return (characteristics & ScnMemWrite) != 0; }

// Null when no section covers the RVA, as in the headers or in gaps. The pointer goes into
// `sections`, so it lasts only as long as that vector is unchanged.
const PeSection *PeFacts::sectionAt(uint32_t rva) const {
    for (const PeSection &section : sections) {
        // In memory a section spans its virtual size, or its raw size where the
        // linker left the virtual size 0: the loader's rule, as mapRva's.
        const uint32_t extent = section.virtualSize != 0 ? section.virtualSize : section.rawExtent;
        // Zero fill counts here, unlike in mapRva: a section at 0x5000 with virtual size 0x3000
        // and 0x200 raw bytes holds RVA 0x6000, though no file bytes belong to it.
        if (rva >= section.virtualAddress && rva - section.virtualAddress < extent) return &section;
    }
    return nullptr;
}

bool readPe(const std::vector<unsigned char> &bytes, PeFacts *facts, std::string *error) {
    if (!facts) return fail(error, "no place to store the PE facts");
    // Filled aside so a failure leaves no half-read facts behind.
    PeFacts read;
    // A failed read also wipes what the caller's object held before, so old facts cannot be taken
    // for this file's.
    if (!parse(bytes, &read, error)) {
        *facts = PeFacts{};
        return false;
    }
    *facts = std::move(read);
    if (error) error->clear();
    return true;
}

// Looks at two bytes only; true says nothing of whether readPe will succeed.
bool startsLikePe(const std::vector<unsigned char> &bytes) {
    return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

bool readPeFile(const std::string &path, PeFacts *facts, std::string *error) {
    // Emptied first, because a file that cannot be read never reaches readPe, which would do it.
    if (facts) *facts = PeFacts{};
    std::vector<unsigned char> bytes;
    if (!readInputFile(path, MaxPluginFileBytes, &bytes, error)) return false;
    // Kept apart from `error` so that refuseFile gets the bare reason along with the path.
    std::string reason;
    if (!readPe(bytes, facts, &reason)) return refuseFile(error, path, reason);
    if (error) error->clear();
    return true;
}

const char *machineName(uint16_t machine) {
    switch (machine) {
        case 0x14c: return "i386";
        case 0x8664: return "x86-64";
        default: return "unknown";
    }
}

const char *subsystemName(uint16_t subsystem) {
    switch (subsystem) {
        case 1: return "native";
        case 2: return "Windows GUI";
        case 3: return "Windows console";
        case 9: return "Windows CE GUI";
        case 10: return "EFI application";
        default: return "unknown";
    }
}

std::vector<std::string> sectionFlagNames(uint32_t characteristics) {
    return flagNames(SectionFlags, characteristics);
}

// 0x0160 gives HIGH_ENTROPY_VA, DYNAMIC_BASE and NX_COMPAT. The bits the table lacks, 0x0001 to
// 0x0010, come out as one number.
std::vector<std::string> dllCharacteristicNames(uint16_t characteristics) {
    return flagNames(DllCharacteristicFlags, characteristics);
}

// `facts` must come from the same `file`. The range must lie in one section's file bytes or in the
// headers, so zero fill cannot be read this way. On false `out` is left as it was; a length of 0
// at a mapped RVA gives an empty result.
bool peBytesAt(const std::vector<unsigned char> &file, const PeFacts &facts, uint32_t rva,
               uint32_t length, std::vector<unsigned char> *out) {
    uint64_t begin = 0;
    uint64_t available = 0;
    // The last test is needed because file and facts arrive separately: facts from a longer file
    // could map past this one's end.
    if (!mapRva(facts, rva, &begin, &available) || length > available || !fits(file, begin, length))
        return false;
    out->assign(file.begin() + static_cast<std::ptrdiff_t>(begin),
                file.begin() + static_cast<std::ptrdiff_t>(begin + length));
    return true;
}

}  // namespace testhost
