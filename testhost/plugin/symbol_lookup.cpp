/*
 * Turns an offset into a loaded module into a function name and a source line, using only the
 * bytes of the module's file. lookUpSource tries the bytes as ELF, then as PE; the reader that
 * accepts them fills a SymbolFile with sections, function symbols and the base that turns the
 * offset into a linked address. That address goes two independent ways: functionAt searches the
 * symbols, and lookInUnit runs the line programs of .debug_line unit by unit until one covers it.
 * Fields are read through Reader, whose failed flag is never cleared, so a run of reads can be
 * checked once at its end.
 */
#include "testhost/plugin/symbol_lookup.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace testhost {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads little-endian fields of a file; every read is checked against the end.
struct Reader {
    const Bytes &bytes;
    // Stays at or below end while failed is false; code that moves it directly, as lookInUnit
    // does, has to check the new position first.
    size_t at = 0;
    size_t end = 0;
    bool failed = false;

    Reader(const Bytes &file, size_t begin, size_t stop) : bytes(file), at(begin), end(stop) {
        if (end > bytes.size() || at > end) failed = true;
    }
    // The test of failed comes first because end - at wraps around once at has passed end.
    // Comparing with the bytes left, rather than adding count to at, keeps a huge count from
    // overflowing.
    bool has(uint64_t count) const { return !failed && count <= end - at; }
    // Takes a size of 8 at most, the width of the result. The first byte is the lowest: 34 12
    // gives 0x34 | 0x12 << 8 = 0x1234.
    uint64_t unsignedOf(size_t size) {
        if (!has(size)) {
            failed = true;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
        at += size;
        return value;
    }
    uint8_t u8() { return static_cast<uint8_t>(unsignedOf(1)); }
    uint16_t u16() { return static_cast<uint16_t>(unsignedOf(2)); }
    uint32_t u32() { return static_cast<uint32_t>(unsignedOf(4)); }
    uint64_t u64() { return unsignedOf(8); }
    // Seven bits a byte, lowest group first, with the top bit set on each byte but the last: E5 8E
    // 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. Ten bytes without a last one, or the
    // end of the window, set failed.
    uint64_t uleb() {
        uint64_t value = 0;
        for (int shift = 0; has(1) && shift < 64; shift += 7) {
            const uint8_t byte = bytes[at++];
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        failed = true;
        return value;
    }
    int64_t sleb() {
        int64_t value = 0;
        int shift = 0;
        uint8_t byte = 0;
        do {
            if (!has(1) || shift >= 64) {
                failed = true;
                return value;
            }
            byte = bytes[at++];
            value |= static_cast<int64_t>(byte & 0x7F) << shift;
            shift += 7;
        } while (byte & 0x80);
        // The last byte's 0x40 is the sign, spread over the bits above those read: the single byte
        // 7E leaves shift at 7, and 126 | -128 is -2. With shift at 64 or more no bits are left to
        // fill.
        if (shift < 64 && (byte & 0x40)) value |= -(static_cast<int64_t>(1) << shift);
        return value;
    }
    std::string text() {
        std::string value;
        while (has(1) && bytes[at] != 0) value += static_cast<char>(bytes[at++]);
        if (!has(1)) failed = true;
        ++at;
        return value;
    }
    void skip(uint64_t count) {
        if (!has(count)) {
            failed = true;
            return;
        }
        at += static_cast<size_t>(count);
    }
};

// A text at `offset` of a string section.
std::string textAt(const Bytes &file, size_t begin, size_t size, uint64_t offset) {
    if (offset >= size) return "";
    Reader reader(file, begin + static_cast<size_t>(offset), begin + size);
    return reader.text();
}

struct Section {
    std::string name;
    uint64_t address = 0;  // where it is linked
    size_t offset = 0;     // in the file
    size_t size = 0;
};

struct Symbol {
    std::string name;
    uint64_t address;
    uint64_t size;  // 0: up to the next one
};

// What a lookup needs of a file: its sections, its function symbols, and the
// address its debug information uses for an offset into the loaded image.
struct SymbolFile {
    std::vector<Section> sections;
    std::vector<Symbol> functions;
    uint64_t linkedBase = 0;
    const Section *section(const char *name) const {
        for (const Section &section : sections) {
            if (section.name == name) return &section;
        }
        return nullptr;
    }
};

// --- ELF ---------------------------------------------------------------------

bool readElf(const Bytes &file, SymbolFile *out) {
    // Byte 5 gives the byte order, and just little-endian (1) is taken, as Reader knows no other.
    // All refusals come before out is written, which lets lookUpSource hand the same SymbolFile to
    // readPe.
    if (file.size() < 64 ||
        std::memcmp(file.data(),
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        file[5] != 1)
        return false;
    const bool wide = file[4] == 2;
    Reader header(file, 0, file.size());
    header.skip(wide ? 40 : 32);
    const uint64_t sectionTable = wide ? header.u64() : header.u32();
    header.skip(4 + 2 + 2 + 2);  // the flags, the header's size, the program headers' size and count
    const uint16_t entrySize = header.u16();
    const uint16_t count = header.u16();
    const uint16_t namesIndex = header.u16();
    if (header.failed || count == 0 || namesIndex >= count) return false;
    struct Raw {
        uint32_t name, type, link;
        uint64_t address, offset, size;
    };
    std::vector<Raw> raw;
    for (uint16_t i = 0; i < count; ++i) {
        Reader entry(file, static_cast<size_t>(sectionTable) + static_cast<size_t>(i) * entrySize,
                     file.size());
        Raw section{};
        section.name = entry.u32();
        section.type = entry.u32();
        if (wide) {
            entry.u64();
            section.address = entry.u64();
            section.offset = entry.u64();
            section.size = entry.u64();
        } else {
            entry.u32();
            section.address = entry.u32();
            section.offset = entry.u32();
            section.size = entry.u32();
        }
        section.link = entry.u32();
        // The offset is tested first so that the subtraction can't wrap around. A section of type
        // 8 may claim more bytes than the file holds, since its size is one in memory; it is kept
        // as an empty one so that the indexes of the others stay right.
        if (entry.failed || section.offset > file.size() || section.size > file.size() - section.offset) {
            if (section.type != 8) return false;  // SHT_NOBITS occupies no bytes
            section.size = 0;
        }
        raw.push_back(section);
    }
    const Raw &names = raw[namesIndex];
    for (const Raw &section : raw) {
        out->sections.push_back({textAt(file, static_cast<size_t>(names.offset),
                                        static_cast<size_t>(names.size), section.name),
                                 section.address, static_cast<size_t>(section.offset),
                                 static_cast<size_t>(section.size)});
    }
    for (const Raw &table : raw) {
        if (table.type != 2 || table.link >= raw.size()) continue;  // SHT_SYMTAB
        const Raw &strings = raw[table.link];
        const size_t symbolSize = wide ? 24 : 16;
        for (size_t at = 0; at + symbolSize <= table.size; at += symbolSize) {
            Reader entry(file, static_cast<size_t>(table.offset) + at, file.size());
            const uint32_t name = entry.u32();
            uint64_t value = 0, size = 0;
            uint8_t information = 0;
            uint16_t sectionIndex = 0;
            if (wide) {
                information = entry.u8();
                entry.u8();
                sectionIndex = entry.u16();
                value = entry.u64();
                size = entry.u64();
            } else {
                value = entry.u32();
                size = entry.u32();
                information = entry.u8();
                entry.u8();
                sectionIndex = entry.u16();
            }
            // The low four bits of information are the type. Imported functions are listed too,
            // with section index 0 and no place in this file.
            if (entry.failed || (information & 0xF) != 2 || sectionIndex == 0)
                continue;  // STT_FUNC, defined
            out->functions.push_back({textAt(file, static_cast<size_t>(strings.offset),
                                             static_cast<size_t>(strings.size), name),
                                      value, size});
        }
    }
    // A library linked at 0: the offset into the loaded image is the address.
    out->linkedBase = 0;
    return true;
}

// --- PE --------------------------------------------------------------------------

bool readPe(const Bytes &file, SymbolFile *out) {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') return false;
    Reader dos(file, 60, file.size());
    const uint32_t peOffset = dos.u32();
    Reader header(file, peOffset, file.size());
    if (header.u32() != 0x00004550) return false;  // "PE\0\0"
    const uint16_t machine = header.u16();
    const uint16_t sectionCount = header.u16();
    header.u32();
    const uint32_t symbolTable = header.u32();
    const uint32_t symbolCount = header.u32();
    const uint16_t optionalSize = header.u16();
    header.u16();
    const size_t optional = header.at;
    const uint16_t magic = header.u16();
    Reader base(file, optional + (magic == 0x20B ? 24 : 28), file.size());
    out->linkedBase = magic == 0x20B ? base.u64() : base.u32();
    if (header.failed || base.failed) return false;
    // Long section names, the debug sections' among them, are "/N": N bytes
    // into the string table after the symbols.
    const size_t strings = static_cast<size_t>(symbolTable) + static_cast<size_t>(symbolCount) * 18;
    // The table starts with its own size in four bytes, and offsets into it count from there. A
    // size of 0 makes longName give empty names.
    const size_t stringsSize = symbolTable != 0 && strings + 4 <= file.size()
                                   ? static_cast<size_t>(Reader(file, strings, file.size()).u32())
                                   : 0;
    const auto longName = [&](uint64_t offset) {
        return stringsSize > 4 && strings + stringsSize <= file.size()
                   ? textAt(file, strings, stringsSize, offset)
                   : std::string();
    };
    for (uint16_t i = 0; i < sectionCount; ++i) {
        Reader entry(file, optional + optionalSize + static_cast<size_t>(i) * 40, file.size());
        if (!entry.has(40)) return false;
        std::string name(reinterpret_cast<const char *>(file.data() + entry.at), 8);
        name = name.substr(0, name.find('\0'));
        entry.skip(8);
        const uint32_t virtualSize = entry.u32();
        const uint32_t address = entry.u32();
        const uint32_t rawSize = entry.u32();
        const uint32_t rawOffset = entry.u32();
        if (name.size() > 1 && name[0] == '/')
            name = longName(std::strtoull(name.c_str() + 1, nullptr, 10));
        // The smaller size drops the padding that aligns raw data in the file: 0x1A3 bytes in
        // memory and 0x200 in the file give 0x1A3. A virtual size of 0 says nothing, so the raw
        // size stands.
        const uint32_t size = rawSize < virtualSize || virtualSize == 0 ? rawSize : virtualSize;
        // A section skipped here leaves out->sections shorter than the file's table, so positions
        // in it can't serve as section numbers.
        if (rawOffset > file.size() || size > file.size() - rawOffset) continue;
        out->sections.push_back({name, out->linkedBase + address, rawOffset, size});
    }
    // COFF symbols: a function's value is its offset into its section.
    for (uint32_t i = 0; symbolTable != 0 && i < symbolCount; ++i) {
        Reader entry(file, static_cast<size_t>(symbolTable) + static_cast<size_t>(i) * 18, file.size());
        if (!entry.has(18)) break;
        const size_t nameAt = entry.at;
        const uint32_t zeroes = entry.u32();
        const uint32_t nameOffset = entry.u32();
        const uint32_t value = entry.u32();
        const auto sectionNumber = static_cast<int16_t>(entry.u16());
        const uint16_t type = entry.u16();
        entry.u8();
        const uint8_t auxiliaries = entry.u8();
        // Auxiliary records take slots of the same 18 bytes and hold no symbol. They are stepped
        // over before the filter below, or a symbol that it drops would have its auxiliaries read
        // as symbols.
        i += auxiliaries;
        if (sectionNumber <= 0 || sectionNumber > sectionCount || (type & 0xF0) != 0x20) continue;
        std::string name = zeroes == 0
                               ? longName(nameOffset)
                               : std::string(reinterpret_cast<const char *>(file.data() + nameAt), 8);
        name = name.substr(0, name.find('\0'));
        // 32-bit C names carry a leading underscore.
        if (machine == 0x14C && !name.empty() && name[0] == '_') name.erase(0, 1);
        // Section numbers count from 1, and the address is 12 bytes into the 40-byte header:
        // number 2 is read at 52 bytes after the table's start.
        Reader sectionEntry(file,
                            optional + optionalSize + static_cast<size_t>(sectionNumber - 1) * 40 + 12,
                            file.size());
        const uint32_t sectionAddress = sectionEntry.u32();
        // With a base of 0x180000000, a section at 0x1000 and a value of 0x50 the function is at
        // 0x180001050, which an offset of 0x1050 finds. The size is left at 0, so functionAt takes
        // the nearest symbol below.
        out->functions.push_back({name, out->linkedBase + sectionAddress + value, 0});
    }
    return true;
}

// The function that holds `address`: the one whose range holds it, or of
// those without a size the nearest below it.
std::string functionAt(const SymbolFile &file, uint64_t address) {
    // The symbols may come in any order: the highest address that qualifies wins. A symbol at
    // 0x1000 of size 0x20 holds 0x101F but not 0x1020.
    const Symbol *best = nullptr;
    for (const Symbol &symbol : file.functions) {
        if (symbol.address > address) continue;
        if (symbol.size != 0 && address - symbol.address >= symbol.size) continue;
        if (best == nullptr || symbol.address > best->address) best = &symbol;
    }
    if (best == nullptr) return "";
    int status = 0;
    // Fails for a name that isn't mangled, such as a C function's, and the raw name is used. The
    // result comes from malloc and is copied into name before it is freed.
    char *demangled = abi::__cxa_demangle(best->name.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : best->name;
    std::free(demangled);
    // Without its parameters: "(anonymous namespace)::evaluateNode".
    if (!name.empty() && name.back() == ')') {
        // Goes backwards to the parenthesis that matches the last one, so nested ones are passed
        // over: in "run(int (*)(int))" depth climbs to 2 twice and returns to 0 at the one after
        // "run", leaving "run".
        int depth = 0;
        for (size_t i = name.size(); i-- > 0;) {
            if (name[i] == ')') ++depth;
            if (name[i] == '(' && --depth == 0) {
                name.resize(i);
                break;
            }
        }
    }
    return name;
}

// --- DWARF line tables -----------------------------------------------------------

struct LineFile {
    std::string name;
    uint64_t directory = 0;
};

// One form of an entry of a version 5 table: a text, or a number to skip.
std::optional<std::string> readForm(Reader &reader, uint64_t form, bool wide, const SymbolFile &file,
                                    const Bytes &bytes, uint64_t *number) {
    // A missing section gives an empty text, not a missing value: the offset has been read by
    // then, so the reader stands at the next field either way.
    const auto stringSection = [&](const char *name, uint64_t offset) {
        const Section *section = file.section(name);
        return section != nullptr ? textAt(bytes, section->offset, section->size, offset) : std::string();
    };
    switch (form) {
        case 0x08: return reader.text();  // string
        case 0x1F:
            return stringSection(".debug_line_str", wide ? reader.u64() : reader.u32());    // line_strp
        case 0x0E: return stringSection(".debug_str", wide ? reader.u64() : reader.u32());  // strp
        case 0x0B: *number = reader.u8(); return std::nullopt;
        case 0x05: *number = reader.u16(); return std::nullopt;
        case 0x06: *number = reader.u32(); return std::nullopt;
        case 0x07: *number = reader.u64(); return std::nullopt;
        case 0x0F: *number = reader.uleb(); return std::nullopt;
        case 0x1E: reader.skip(16); return std::nullopt;             // data16 (an MD5)
        case 0x09: reader.skip(reader.uleb()); return std::nullopt;  // block
        // The length of an unknown form isn't known, so nothing after it could be read rightly.
        default: reader.failed = true; return std::nullopt;
    }
}

// A version 5 table of directories or files.
std::vector<LineFile> readEntries(Reader &reader, bool wide, const SymbolFile &file, const Bytes &bytes) {
    std::vector<std::pair<uint64_t, uint64_t>> format;
    const uint8_t formats = reader.u8();
    for (uint8_t i = 0; i < formats; ++i) {
        // Read in a statement of its own: the order in which two arguments are evaluated isn't
        // fixed, and content comes before form in the file.
        const uint64_t content = reader.uleb();
        format.emplace_back(content, reader.uleb());
    }
    std::vector<LineFile> entries;
    const uint64_t count = reader.uleb();
    // Each entry takes a byte at least: no more of them than bytes left.
    if (format.empty() ? count != 0 : !reader.has(count)) reader.failed = true;
    for (uint64_t i = 0; i < count && !reader.failed; ++i) {
        LineFile entry;
        for (const auto &[content, form] : format) {
            uint64_t number = 0;
            const std::optional<std::string> text = readForm(reader, form, wide, file, bytes, &number);
            if (content == 1 && text) entry.name = *text;         // DW_LNCT_path
            if (content == 2 && !text) entry.directory = number;  // DW_LNCT_directory_index
        }
        entries.push_back(entry);
    }
    return entries;
}

struct LineRow {
    uint64_t address;
    uint64_t file;
    int line;
};

// Looks for `address` in one unit's line program at `reader`; true, with the
// place, when one of its sequences holds it.
bool lookInUnit(Reader &reader, const SymbolFile &file, const Bytes &bytes, uint64_t address,
                SourcePlace *place) {
    uint64_t length = reader.u32();
    // Wide is the 64-bit DWARF format, announced by this escape value. It sets the size of lengths
    // and section offsets, not the size of addresses.
    const bool wide = length == 0xFFFFFFFFu;
    if (wide) length = reader.u64();
    if (reader.failed || !reader.has(length)) {
        reader.failed = true;  // no unit after this one can be found
        return false;
    }
    const size_t unitEnd = reader.at + static_cast<size_t>(length);
    Reader unit(bytes, reader.at, unitEnd);
    // The caller's reader moves past the unit before it is parsed, so a false from any later line
    // costs this unit alone and the next one can still be tried.
    reader.skip(length);
    const uint16_t version = unit.u16();
    if (version < 2 || version > 5) return false;
    if (version >= 5) unit.skip(2);  // address and segment selector sizes
    const uint64_t headerLength = wide ? unit.u64() : unit.u32();
    // The header length counts from here, after its own field. The program is entered through it,
    // so header fields that aren't read here are passed over.
    const size_t program = unit.at + static_cast<size_t>(headerLength);
    const uint8_t minimumLength = unit.u8();
    if (version >= 4) unit.u8();  // operations per instruction
    const bool defaultStatement = unit.u8() != 0;
    const auto lineBase = static_cast<int8_t>(unit.u8());
    const uint8_t lineRange = unit.u8();
    const uint8_t opcodeBase = unit.u8();
    std::vector<uint8_t> argumentCounts;
    // One count for each standard opcode from 1 to opcodeBase - 1: a base of 13 gives 12. They let
    // the program below step over opcodes it doesn't handle.
    for (int i = 1; i < opcodeBase; ++i) argumentCounts.push_back(unit.u8());
    if (unit.failed || lineRange == 0) return false;

    std::vector<LineFile> directories;
    std::vector<LineFile> files;
    if (version >= 5) {
        directories = readEntries(unit, wide, file, bytes);
        files = readEntries(unit, wide, file, bytes);
    } else {
        // Index 0 is the unit's own folder; files count from 1.
        directories.push_back({"", 0});
        for (std::string name = unit.text(); !unit.failed && !name.empty(); name = unit.text())
            directories.push_back({name, 0});
        files.push_back({"", 0});
        for (std::string name = unit.text(); !unit.failed && !name.empty(); name = unit.text()) {
            const uint64_t directory = unit.uleb();
            unit.uleb();  // the time
            unit.uleb();  // the size
            files.push_back({name, directory});
        }
    }
    if (unit.failed || program > unit.end) return false;
    unit.at = program;

    std::optional<LineRow> found;
    LineRow row{0, 1, 1};
    bool statement = defaultStatement;
    std::optional<LineRow> previous;  // the last row of this sequence
    const auto emit = [&](bool endOfSequence) {
        if (previous && previous->address <= address && address < row.address) found = previous;
        previous = endOfSequence ? std::nullopt : std::optional<LineRow>(row);
    };
    while (!found && unit.has(1)) {
        const uint8_t opcode = unit.u8();
        // Special opcodes advance address and line at once and emit a row. With opcodeBase 13,
        // lineBase -5, lineRange 14 and minimumLength 1, opcode 75 gives adjusted 62: the address
        // grows by 62 / 14 = 4, the line by -5 + 62 % 14 = 1.
        if (opcode >= opcodeBase) {
            const int adjusted = opcode - opcodeBase;
            row.address += static_cast<uint64_t>(adjusted / lineRange) * minimumLength;
            row.line += lineBase + adjusted % lineRange;
            emit(false);
            continue;
        }
        switch (opcode) {
            case 0: {
                const uint64_t size = unit.uleb();
                if (size == 0 || !unit.has(size)) return false;
                // Size counts the extended opcode's own byte as well. Going on at next, whatever
                // was read, skips the rest of a known one and the whole of an unknown one.
                const size_t next = unit.at + static_cast<size_t>(size);
                const uint8_t extended = unit.u8();
                if (extended == 1) {  // end of a sequence
                    emit(true);
                    row = LineRow{0, 1, 1};
                    statement = defaultStatement;
                } else if (extended == 2) {  // set the address
                    row.address = unit.unsignedOf(size - 1 <= 8 ? static_cast<size_t>(size - 1) : 8);
                }
                unit.at = next;
                break;
            }
            case 1: emit(false); break;  // copy
            case 2: row.address += unit.uleb() * minimumLength; break;
            case 3: row.line += static_cast<int>(unit.sleb()); break;
            case 4: row.file = unit.uleb(); break;
            case 5: unit.uleb(); break;  // column
            case 6: statement = !statement; break;
            case 8:
                // The address step of special opcode 255, without its line step or a row: (255 -
                // 13) / 14 = 17 units of minimumLength with the values above.
                row.address += static_cast<uint64_t>((255 - opcodeBase) / lineRange) * minimumLength;
                break;
            case 9: row.address += unit.u16(); break;
            default:
                // Skips the LEB128 arguments that the header announces for this opcode, so the
                // next byte read is an opcode again.
                for (uint8_t i = 0; opcode - 1 < static_cast<int>(argumentCounts.size()) &&
                                    i < argumentCounts[static_cast<size_t>(opcode - 1)];
                     ++i) {
                    unit.uleb();
                }
                break;
        }
        if (unit.failed) return false;
    }
    if (!found) return false;
    place->line = found->line;
    if (found->file < files.size()) {
        const LineFile &entry = files[static_cast<size_t>(found->file)];
        place->file = entry.name;
        // A relative name is joined to its directory: "./node" and "node_handler.cpp" give
        // "./node/node_handler.cpp". An empty directory name, as index 0 has before version 5,
        // leaves the name as it is.
        if (!entry.name.empty() && entry.name[0] != '/' && entry.directory < directories.size() &&
            !directories[static_cast<size_t>(entry.directory)].name.empty()) {
            place->file = directories[static_cast<size_t>(entry.directory)].name + "/" + entry.name;
        }
    }
    return true;
}

}  // namespace

bool lookUpSource(const std::vector<unsigned char> &bytes, uint64_t offset, SourcePlace *place) {
    SymbolFile file;
    if (!readElf(bytes, &file) && !readPe(bytes, &file)) return false;
    const uint64_t address = file.linkedBase + offset;
    *place = SourcePlace();
    place->function = functionAt(file, address);
    if (const Section *lines = file.section(".debug_line")) {
        Reader reader(bytes, lines->offset, lines->offset + lines->size);
        // Four bytes are the least a unit's length field takes. lookInUnit moves reader past each
        // unit, or sets failed when it can't, so the loop ends either way.
        while (reader.has(4) && !lookInUnit(reader, file, bytes, address, place)) {
        }
    }
    return !place->function.empty() || place->line > 0;
}

}  // namespace testhost
