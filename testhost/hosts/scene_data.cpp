/*
 * Turns scene blocks into bytes and back, and plays the host's half of a save and a load on those
 * bytes. decodeScene and the reader both walk the data with readHeader, so they stop at the same
 * damaged block; parseScene walks it with its own checks and refuses what those two tolerate. The
 * writer and the reader hand the plug-in a record whose context points back at them, and the
 * static functions below recover the object from it, log the call and do the work. A save runs
 * beginBlock, writeFloats, endBlock for a block; a load runs findBlock, readFloats, endBlock, with
 * the position kept in the reader between calls.
 */
#include "testhost/hosts/scene_data.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "testhost/files/byte_order.h"
#include "testhost/files/input_file.h"

namespace testhost {
namespace {

// Bounds the search of a table that lacks its closing row of identifier 0.
constexpr size_t MaxTableRows = 64;
constexpr size_t HeaderFixedBytes = 4 + 1;  // identifier, token length
constexpr size_t CountBytes = 4;

std::string floatText(float value) {
    char text[32];
    // Nine significant digits tell any two different floats apart, so the call log shows even a
    // change in the last bit.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// One block header as it stands in the data, or false when it is incomplete.
struct Header {
    uint32_t id;
    std::string token;
    // An offset into the data, as `end` is, not a pointer.
    size_t valuesAt;
    size_t valueCount;  // as many as the data really holds
    // Where the next header starts, or the size of the data when this block's floats are cut
    // short.
    size_t end;
};

// `at` must not lie beyond the data, or the subtraction wraps. A block with the token "Color" and
// 3 floats has a header of 4 + 1 + 5 + 4 = 14 bytes, so from offset 0 its values start at 14 and
// it ends at 26.
bool readHeader(const SceneBytes &data, size_t at, Header *header) {
    if (data.size() - at < HeaderFixedBytes) return false;
    const unsigned char *p = data.data() + at;
    header->id = readBig32(p);
    const size_t tokenLength = p[4];
    if (data.size() - at - HeaderFixedBytes < tokenLength + CountBytes) return false;
    header->token.assign(reinterpret_cast<const char *>(p + HeaderFixedBytes), tokenLength);
    const size_t declared = readLittle32(p + HeaderFixedBytes + tokenLength);
    header->valuesAt = at + HeaderFixedBytes + tokenLength + CountBytes;
    header->valueCount = std::min(declared, (data.size() - header->valuesAt) / 4);
    // In that example, data ending at byte 20 hold (20 - 14) / 4 = 1 float, and the end becomes
    // 20, so no further header is looked for among leftover bytes. The product is formed only when
    // the floats fit, so it cannot overflow.
    header->end = declared > header->valueCount ? data.size() : header->valuesAt + 4 * declared;
    return true;
}

bool tableNames(const BlockIdent *table, uint32_t id) {
    // A row with identifier 0 ends the table, and a null table names nothing.
    for (size_t row = 0; table != nullptr && row < MaxTableRows && table[row].id != 0; ++row) {
        if (table[row].id == id) return true;
    }
    return false;
}

// A call through a slot of a scene-data record that the host leaves undefined
// is the plug-in's fault; nothing sensible can be returned to it.
void undefinedSceneSlot(int slot) {
    std::fprintf(stderr,
                 "the plug-in called slot %d of a scene-data record, which the host leaves undefined\n",
                 slot);
    std::abort();
}

}  // namespace

std::string identifierText(uint32_t id) {
    std::string text;
    // The highest byte comes first, as in the encoding: 0x53434F4C gives 'S', 'C', 'O', 'L'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(id >> shift);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

SceneBytes encodeScene(const std::vector<SceneBlock> &blocks) {
    SceneBytes out;
    for (const SceneBlock &block : blocks) {
        appendBig32(out, block.id);
        out.push_back(static_cast<unsigned char>(block.token.size()));
        out.insert(out.end(), block.token.begin(), block.token.end());
        appendLittle32(out, static_cast<uint32_t>(block.values.size()));
        for (float value : block.values) appendLittleFloat(out, value);
    }
    return out;
}

std::vector<SceneBlock> decodeScene(const SceneBytes &bytes) {
    std::vector<SceneBlock> blocks;
    Header header;
    // Each header takes at least nine bytes, so `end` lies beyond `at` and the loop advances even
    // over blocks without floats.
    for (size_t at = 0; at < bytes.size() && readHeader(bytes, at, &header); at = header.end) {
        SceneBlock block{header.id, header.token, {}};
        for (size_t i = 0; i < header.valueCount; ++i) {
            block.values.push_back(readLittleFloat(bytes.data() + header.valuesAt + 4 * i));
        }
        blocks.push_back(block);
    }
    return blocks;
}

bool parseScene(const SceneBytes &bytes, std::vector<SceneBlock> *blocks, std::string *error) {
    blocks->clear();
    // The message must be built before the list is cleared: the number of blocks already decoded,
    // plus one, is the number of the refused block.
    auto refuse = [&](size_t at, const std::string &reason) {
        *error = "not a whole scene: block " + std::to_string(blocks->size() + 1) + " at byte " +
                 std::to_string(at) + ": " + reason;
        blocks->clear();
        return false;
    };
    if (bytes.empty()) {
        *error = "not a scene: the file is empty";
        return false;
    }
    for (size_t at = 0; at < bytes.size();) {
        const size_t left = bytes.size() - at;
        // Checked before the next block is looked at: exactly MaxSceneBlocks blocks pass, and any
        // byte after them is refused here.
        if (blocks->size() == MaxSceneBlocks) {
            return refuse(at, "more than " + std::to_string(MaxSceneBlocks) + " blocks");
        }
        if (left < HeaderFixedBytes + CountBytes) {
            return refuse(at, "the last " + std::to_string(left) +
                                  " bytes are fewer than a block header (" +
                                  std::to_string(HeaderFixedBytes + CountBytes) + " bytes)");
        }
        const unsigned char *p = bytes.data() + at;
        const uint32_t id = readBig32(p);
        if (id == 0) return refuse(at, "identifier 0, which names no block");
        const size_t tokenLength = p[4];
        if (left - HeaderFixedBytes < tokenLength + CountBytes) {
            return refuse(at, "a token of " + std::to_string(tokenLength) +
                                  " bytes and the count do not fit in the " +
                                  std::to_string(left - HeaderFixedBytes) + " bytes left");
        }
        const size_t count = readLittle32(p + HeaderFixedBytes + tokenLength);
        const size_t valuesLeft = left - HeaderFixedBytes - tokenLength - CountBytes;
        // Dividing the bytes left, rather than multiplying the count, cannot overflow where size_t
        // has 32 bits. With 10 bytes left a count of 2 passes and 3 is refused. This also bounds
        // the reserve below by the size of the data.
        if (count > valuesLeft / 4) {
            return refuse(at, "a count of " + std::to_string(count) + " floats, but only " +
                                  std::to_string(valuesLeft) + " bytes are left");
        }
        SceneBlock block{
            id, std::string(reinterpret_cast<const char *>(p + HeaderFixedBytes), tokenLength), {}};
        const unsigned char *values = p + HeaderFixedBytes + tokenLength + CountBytes;
        block.values.reserve(count);
        for (size_t i = 0; i < count; ++i) block.values.push_back(readLittleFloat(values + 4 * i));
        blocks->push_back(std::move(block));
        at += HeaderFixedBytes + tokenLength + CountBytes + 4 * count;
    }
    return true;
}

std::string printableToken(const std::string &token) {
    std::string out;
    for (const char c : token) {
        // As an unsigned byte, 0xE9 prints as "\xE9"; a negative char would be widened to more
        // digits than the buffer holds.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

bool readSceneFile(const std::string &path, SceneBytes *bytes, std::string *error) {
    return readInputFile(path, MaxSceneFileBytes, bytes, error);
}

// --- The writer's operations -------------------------------------------------

struct SceneWriterAccess {
    static SceneWriter &of(void *context) { return *static_cast<SceneWriter *>(context); }

    static void OSTREL_CALL beginBlock(void *context, const BlockIdent *row, int32_t leaf) {
        SceneWriter &writer = of(context);
        // A null row is still logged and written, as identifier 0 with an empty token.
        const uint32_t id = row ? row->id : 0;
        const std::string token = row && row->token ? row->token : "";
        writer.calls.push_back("beginBlock(" + identifierText(id) + ", \"" + token + "\", " +
                               std::to_string(leaf) + ")");
        writer.rowsBegun.push_back(row);
        appendBig32(writer.bytes, id);
        // The length byte and the text are cut at the same 255 bytes, so the header stays
        // readable; the log keeps the whole token.
        writer.bytes.push_back(static_cast<unsigned char>(std::min<size_t>(token.size(), 255)));
        writer.bytes.insert(writer.bytes.end(), token.begin(),
                            token.begin() + static_cast<long>(std::min<size_t>(token.size(), 255)));
        // Kept as an offset because appending floats may move the buffer.
        writer.countAt_ = writer.bytes.size();
        appendLittle32(writer.bytes, 0);
        writer.open_ = true;
    }

    static void OSTREL_CALL writeFloats(void *context, const float *values, int32_t count) {
        SceneWriter &writer = of(context);
        std::string call = "writeFloats(";
        for (int32_t i = 0; i < count; ++i) call += (i ? ", " : "") + floatText(values[i]);
        writer.calls.push_back(call + ")");
        // Calls outside a block, or with nothing to write, are only logged. Without this test,
        // floats written after endBlock would still raise the count of the block just closed.
        if (!writer.open_ || count <= 0) return;
        for (int32_t i = 0; i < count; ++i) appendLittleFloat(writer.bytes, values[i]);
        unsigned char *countBytes = writer.bytes.data() + writer.countAt_;
        // The count grows with each call, so writes of 3 and then 1 floats leave 4, and the bytes
        // form a whole block even before endBlock. The pointer is taken after the floats are
        // appended, since that may move the buffer.
        writeLittle32(countBytes, readLittle32(countBytes) + static_cast<uint32_t>(count));
    }

    static void OSTREL_CALL endBlock(void *context) {
        SceneWriter &writer = of(context);
        writer.calls.push_back("endBlock()");
        writer.open_ = false;
    }
};

SceneWriter::SceneWriter() : table_(HostTable<SaveState>::withTraps<undefinedSceneSlot>()) {
    // The record points at this very object, so a copy's record would lead back to the original;
    // that is why copying is deleted.
    table_.record.context = this;
    table_.record.writeFloats = SceneWriterAccess::writeFloats;
    table_.record.beginBlock = SceneWriterAccess::beginBlock;
    table_.record.endBlock = SceneWriterAccess::endBlock;
}

// --- The reader's operations -------------------------------------------------

struct SceneReaderAccess {
    static SceneReader &of(void *context) { return *static_cast<SceneReader *>(context); }

    // Searches forward only: blocks the table does not name are skipped for good, and a later
    // search does not return to them.
    static uint32_t OSTREL_CALL findBlock(void *context, const BlockIdent *table) {
        SceneReader &reader = of(context);
        reader.tablesSearched.push_back(table);
        // Cleared first, so that readFloats after a failed search delivers nothing from the
        // previous block.
        reader.valuesLeft_ = 0;
        Header header;
        while (reader.next_ < reader.data_.size() && readHeader(reader.data_, reader.next_, &header)) {
            // Moved past the block before it is entered, so the next search starts at the right
            // header however many floats the plug-in reads.
            reader.next_ = header.end;
            if (reader.matchAnyBlock || tableNames(table, header.id)) {
                reader.valuesAt_ = header.valuesAt;
                reader.valuesLeft_ = header.valueCount;
                ++reader.entered_;
                reader.calls.push_back("findBlock() = " + identifierText(header.id));
                return header.id;
            }
        }
        // Also skips an incomplete header, so later searches return 0 without trying it again.
        reader.next_ = reader.data_.size();
        reader.calls.push_back("findBlock() = 0");
        return 0;
    }

    static int32_t OSTREL_CALL readFloats(void *context, float *values, int32_t count) {
        SceneReader &reader = of(context);
        const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
        // Of a block with 3 floats, two requests for 2 deliver 2 and then 1, and a third delivers
        // 0. Elements of `values` beyond the delivered ones are left untouched, so the caller must
        // look at the result.
        const size_t delivered = std::min(wanted, reader.valuesLeft_);
        for (size_t i = 0; i < delivered; ++i) {
            values[i] = readLittleFloat(reader.data_.data() + reader.valuesAt_ + 4 * i);
        }
        reader.valuesAt_ += 4 * delivered;
        reader.valuesLeft_ -= delivered;
        reader.calls.push_back("readFloats(" + std::to_string(count) +
                               ") = " + std::to_string(delivered));
        return static_cast<int32_t>(delivered);
    }

    static void OSTREL_CALL endBlock(void *context) {
        SceneReader &reader = of(context);
        reader.calls.push_back("endBlock()");
        // Drops the unread floats; the position of the next block was already set by findBlock.
        reader.valuesLeft_ = 0;
    }
};

SceneReader::SceneReader(SceneBytes data)
    : table_(HostTable<LoadState>::withTraps<undefinedSceneSlot>()), data_(std::move(data)) {
    table_.record.context = this;
    table_.record.readFloats = SceneReaderAccess::readFloats;
    table_.record.findBlock = SceneReaderAccess::findBlock;
    table_.record.endBlock = SceneReaderAccess::endBlock;
}

}  // namespace testhost
