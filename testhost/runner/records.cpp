/*
 * Turns JSON trees into length-framed CBOR and back, for the two ends of a pipe. encodeRecord
 * builds a whole frame; RecordReader collects the pieces as they arrive, and next cuts the frames
 * out again, oldest first. Once a frame fails, the reader stays broken, since nothing in the bytes
 * marks where another one would start. The remaining helpers pack doubles and raw bytes into tree
 * values that CBOR carries unchanged.
 */
#include "testhost/runner/records.h"

#include <cstring>

namespace testhost {

std::string recordBytes(const Record &record) {
    std::string bytes;
    Record::to_cbor(record, bytes);
    return bytes;
}

// The two flags make the parser insist on using up every byte and return a discarded value on bad
// input instead of throwing. On failure `record` holds that discarded value, not what it held
// before.
bool recordOfBytes(const std::string &bytes, Record *record) {
    *record = Record::from_cbor(bytes, true, false);
    return !record->is_discarded();
}

std::string encodeRecord(const Record &record) {
    const std::string text = recordBytes(record);
    std::string framed(4, '\0');
    const auto length = static_cast<uint32_t>(text.size());
    // A text of 300 bytes, 0x12C, gets the prefix 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        framed[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return framed + text;
}

void RecordReader::add(const void *bytes, size_t size) {
    if (broken_ || size == 0) return;
    const auto *begin = static_cast<const unsigned char *>(bytes);
    pending_.insert(pending_.end(), begin, begin + size);
}

bool RecordReader::next(Record *record, std::string *error) {
    if (broken_) {
        *error = "a record that cannot be read came before";
        return false;
    }
    if (pending_.size() < 4) return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(pending_[static_cast<size_t>(i)]) << (8 * i);
    // Checked before the body has arrived: a wild length would otherwise keep the reader waiting
    // while its buffer grows.
    if (length > MaxRecordBytes) {
        broken_ = true;
        *error = "a record of " + std::to_string(length) + " bytes, more than any the runner sends";
        return false;
    }
    // Nothing has been taken out yet, so the next call reads the same prefix again. The
    // subtraction cannot wrap, as four bytes are known to be there.
    if (pending_.size() - 4 < length) return false;
    const std::string bytes(pending_.begin() + 4, pending_.begin() + 4 + length);
    pending_.erase(pending_.begin(), pending_.begin() + 4 + length);
    if (!recordOfBytes(bytes, record)) {
        broken_ = true;
        *error = "a record that cannot be read";
        return false;
    }
    return true;
}

Record doubleBits(const double *values, size_t count) {
    Record bits = Record::array();
    for (size_t i = 0; i < count; ++i) {
        uint64_t word;
        std::memcpy(&word, &values[i], sizeof word);
        bits.push_back(word);
    }
    return bits;
}

bool readDoubleBits(const Record &bits, std::vector<double> *values) {
    values->clear();
    if (!bits.is_array()) return false;
    for (const Record &item : bits) {
        // The pointer is null for any item not held as an unsigned integer, such as a negative
        // number or a float. `values` then keeps the items read before it.
        const uint64_t *word = item.get_ptr<const Record::number_unsigned_t *>();
        if (word == nullptr) return false;
        double value;
        std::memcpy(&value, word, sizeof value);
        values->push_back(value);
    }
    return true;
}

Record byteString(const std::vector<unsigned char> &bytes) {
    return Record::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool readByteString(const Record &value, std::vector<unsigned char> *bytes) {
    if (!value.is_binary()) return false;
    const auto &binary = value.get_binary();
    bytes->assign(binary.begin(), binary.end());
    return true;
}

}  // namespace testhost
