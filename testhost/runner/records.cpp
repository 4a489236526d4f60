#include "testhost/runner/records.h"

#include <cstring>

namespace testhost {

std::string recordBytes(const Record &record) {
    std::string bytes;
    Record::to_cbor(record, bytes);
    return bytes;
}

bool recordOfBytes(const std::string &bytes, Record *record) {
    *record = Record::from_cbor(bytes, true, false);
    return !record->is_discarded();
}

std::string encodeRecord(const Record &record) {
    const std::string text = recordBytes(record);
    std::string framed(4, '\0');
    const auto length = static_cast<uint32_t>(text.size());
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
    if (length > MaxRecordBytes) {
        broken_ = true;
        *error = "a record of " + std::to_string(length) + " bytes, more than any the runner sends";
        return false;
    }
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
        const uint64_t *word = item.get_ptr<const Record::number_unsigned_t *>();
        if (word == nullptr) return false;
        double value;
        std::memcpy(&value, word, sizeof value);
        values->push_back(value);
    }
    return true;
}

std::string hexOf(const unsigned char *bytes, size_t size) {
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0xF];
    }
    return text;
}

namespace {
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool bytesOfHex(const std::string &text, std::vector<unsigned char> *bytes) {
    bytes->clear();
    if (text.size() % 2 != 0) return false;
    bytes->reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digitValue(text[i]);
        const int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

}  // namespace testhost
