/*
 * Digs the version block out of a PE file's resource section and flattens its nested blocks into a
 * VersionResource. readVersionResource goes down three directory levels with findEntry (type, id,
 * language), fetches the data that the last one points to, and checks the root block with its
 * fixed version numbers. From there readChildren and readChild call each other down the tree, and
 * readBlock turns raw bytes into the bounds that both rely on. A false return comes with a message
 * in error, and version may be partly filled by then.
 */
#include "testhost/plugin/version_resource.h"

#include <utility>

#include "testhost/files/byte_order.h"

namespace testhost {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t VersionType = 16;  // RT_VERSION
constexpr uint32_t VersionId = 1;     // VS_VERSION_INFO
constexpr uint32_t SubdirectoryBit = 0x80000000;
constexpr size_t DirectoryHeaderSize = 16;
constexpr size_t DirectoryEntrySize = 8;
constexpr size_t DataEntrySize = 16;
constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
constexpr size_t FixedInfoSize = 52;
// VS_VERSION_INFO, StringFileInfo, string table, string: deeper is malformed.
constexpr int MaxBlockDepth = 4;

bool fail(std::string *error, std::string message) {
    *error = std::move(message);
    return false;
}

// Neither this nor get32 checks offset: callers make sure first that the bytes are there, through
// fitsIn or the bounds in a Block.
uint16_t get16(const Bytes &bytes, size_t offset) { return readLittle16(&bytes[offset]); }
uint32_t get32(const Bytes &bytes, size_t offset) { return readLittle32(&bytes[offset]); }

size_t alignTo4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// One entry of a resource directory: the first with `id`, or any when `id` is
// 0. `directory` is an offset into the resource section; so is the result.
bool findEntry(const Bytes &section, uint32_t directory, uint32_t id, bool wantSubdirectory,
               uint32_t *target, std::string *error) {
    if (!fitsIn(section, directory, DirectoryHeaderSize))
        return fail(error, "resource directory lies outside its section");
    // Named entries (count at 12) and numbered ones (at 14) follow the header in one run. A named
    // entry's first word has its top bit set, so it can't equal the small ids asked for here.
    const size_t entries = size_t{get16(section, directory + 12)} + get16(section, directory + 14);
    const size_t first = directory + DirectoryHeaderSize;
    if (!fitsIn(section, first, entries * DirectoryEntrySize)) {
        return fail(error, "resource directory entries lie outside their section");
    }
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = first + i * DirectoryEntrySize;
        if (id != 0 && get32(section, entry) != id) continue;
        const uint32_t offset = get32(section, entry + 4);
        if (((offset & SubdirectoryBit) != 0) != wantSubdirectory) {
            return fail(error,
                        "resource directory has a leaf where a subdirectory belongs, or the reverse");
        }
        *target = offset & ~SubdirectoryBit;
        return true;
    }
    return fail(error, id == VersionType ? "no version resource" : "no version resource with id 1");
}

// One block of the version data: length, value length, type, a UTF-16 key,
// then its value and its children, each aligned to 4 bytes.
struct Block {
    std::string key;
    size_t valueAt = 0;
    size_t valueBytes = 0;
    bool text = false;
    size_t childrenAt = 0;
    size_t end = 0;
};

bool readBlock(const Bytes &data, size_t at, size_t limit, Block *block, std::string *error) {
    // Needs at to be no higher than limit, or the subtraction wraps around; both callers keep to
    // that.
    if (limit - at < 6) return fail(error, "version block header runs past its parent");
    const size_t length = get16(data, at);
    const size_t valueLength = get16(data, at + 2);
    const uint16_t type = get16(data, at + 4);
    if (length < 6 || length > limit - at)
        return fail(error, "version block length runs past its parent");
    block->end = at + length;
    block->text = type == 1;
    block->key.clear();
    size_t next = at + 6;
    for (;; next += 2) {
        // The subtraction can't wrap: length is at least 6, and next moves on only after two bytes
        // were there.
        if (block->end - next < 2) return fail(error, "version block key is not terminated");
        const uint16_t unit = get16(data, next);
        if (unit == 0) break;
        block->key += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    // Alignment counts from the start of data. In the root block, 6 header bytes and the 16 units
    // of "VS_VERSION_INFO" with its terminator end at 38, so the value is at 40, and 52 bytes of
    // it put the children at 92.
    block->valueAt = alignTo4(next + 2);
    // A text value's length counts UTF-16 units, a binary one bytes.
    block->valueBytes = block->text ? 2 * valueLength : valueLength;
    // Writers disagree on the unit now and then; a value never reaches past its block.
    if (block->valueAt > block->end) block->valueAt = block->end;
    if (block->valueBytes > block->end - block->valueAt) block->valueBytes = block->end - block->valueAt;
    block->childrenAt = alignTo4(block->valueAt + block->valueBytes);
    if (block->childrenAt > block->end) block->childrenAt = block->end;
    return true;
}

std::string textValue(const Bytes &data, const Block &block) {
    std::string text;
    // The value may cover a terminator and more, so the first zero unit ends the text.
    for (size_t at = block.valueAt; at + 1 < block.valueAt + block.valueBytes; at += 2) {
        const uint16_t unit = get16(data, at);
        if (unit == 0) break;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

bool readChildren(const Bytes &data, const Block &parent, int depth, VersionResource *version,
                  std::string *error);

// The depth is the level of block: 1 for the groups under the root, 2 for a string table or
// Translation, 3 for a single string. Blocks that match none of the cases are passed over without
// error.
bool readChild(const Bytes &data, const Block &parent, const Block &block, int depth,
               VersionResource *version, std::string *error) {
    if (depth == 2 && parent.key == "StringFileInfo") {
        if (!version->stringTable.empty()) return true;  // the first table only
        // Set before going down, since the strings at depth 3 are taken by comparing their
        // parent's key with it.
        version->stringTable = block.key;
        return readChildren(data, block, depth + 1, version, error);
    }
    if (depth == 3 && parent.key == version->stringTable) {
        version->strings[block.key] = textValue(data, block);
        return true;
    }
    if (depth == 2 && parent.key == "VarFileInfo" && block.key == "Translation") {
        // Bytes 09 04 B0 04 give 0x04B00409; fewer than four left over are ignored.
        for (size_t at = block.valueAt; at + 4 <= block.valueAt + block.valueBytes; at += 4) {
            version->translations.push_back(get32(data, at));
        }
        return true;
    }
    if (depth == 1) return readChildren(data, block, depth + 1, version, error);
    return true;
}

bool readChildren(const Bytes &data, const Block &parent, int depth, VersionResource *version,
                  std::string *error) {
    if (depth > MaxBlockDepth) return fail(error, "version blocks nest too deeply");
    for (size_t at = parent.childrenAt; at < parent.end;) {
        Block block;
        if (!readBlock(data, at, parent.end, &block, error)) return false;
        if (!readChild(data, parent, block, depth, version, error)) return false;
        // A block's length leaves out the padding after it. Since length is at least 6, at grows
        // each time; if rounding takes it past parent.end, the loop just ends.
        at = alignTo4(block.end);
    }
    return true;
}

}  // namespace

bool readVersionResource(const Bytes &file, const PeFacts &facts, VersionResource *version,
                         std::string *error) {
    *version = VersionResource{};
    if (facts.resourceRva == 0) return fail(error, "no resource directory");
    Bytes section;
    if (!peBytesAt(file, facts, facts.resourceRva, facts.resourceSize, &section)) {
        return fail(error, "resource directory lies outside the file");
    }
    uint32_t names = 0, languages = 0, entry = 0;
    if (!findEntry(section, 0, VersionType, true, &names, error)) return false;
    if (!findEntry(section, names, VersionId, true, &languages, error)) return false;
    // Id 0 takes the first language listed, and here the entry must be a leaf.
    if (!findEntry(section, languages, 0, false, &entry, error)) return false;
    if (!fitsIn(section, entry, DataEntrySize))
        return fail(error, "version data entry lies outside its section");

    Bytes data;
    // The data entry holds an image address, not an offset into the section as the directories do,
    // hence the second peBytesAt.
    if (!peBytesAt(file, facts, get32(section, entry), get32(section, entry + 4), &data)) {
        return fail(error, "version data lies outside the file");
    }
    Block root;
    if (!readBlock(data, 0, data.size(), &root, error)) return false;
    if (root.key != "VS_VERSION_INFO") return fail(error, "version data starts with '" + root.key + "'");
    // The size is tested first: it covers the signature and the fields read below, up to byte 40
    // of the value.
    if (root.valueBytes < FixedInfoSize || get32(data, root.valueAt) != FixedInfoSignature) {
        return fail(error, "version data has no VS_FIXEDFILEINFO");
    }
    const size_t fixed = root.valueAt;
    const uint32_t words[4] = {get32(data, fixed + 8), get32(data, fixed + 12), get32(data, fixed + 16),
                               get32(data, fixed + 20)};
    for (int i = 0; i < 2; ++i) {
        // The high half is the more significant part: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
        version->fileVersion[2 * i] = static_cast<uint16_t>(words[i] >> 16);
        version->fileVersion[2 * i + 1] = static_cast<uint16_t>(words[i]);
        version->productVersion[2 * i] = static_cast<uint16_t>(words[2 + i] >> 16);
        version->productVersion[2 * i + 1] = static_cast<uint16_t>(words[2 + i]);
    }
    version->fileOs = get32(data, fixed + 32);
    version->fileType = get32(data, fixed + 36);
    return readChildren(data, root, 1, version, error);
}

}  // namespace testhost
