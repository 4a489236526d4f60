// The records the plug-in's process sends ostrel-host through a pipe: each
// nlohmann-json's tree (the type of a command's Report) in its CBOR form,
// preceded by its length in bytes as four bytes, least significant first.
// CBOR carries a text's bytes as they are, where JSON text would replace
// what is not UTF-8: a file name on Linux need not be, and it must reach
// the plug-in's process, and come back in a message, as the user gave it. A record
// that cannot be read (cut off, too long, not such a tree) ends the reading: the
// plug-in's process is ours, but the plug-in in it may have written anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testhost {

using Record = nlohmann::ordered_json;

// Longer than any record a command sends (the accuracy corpus's outputs,
// a saved scene of the largest size a scene file may have).
inline constexpr size_t MaxRecordBytes = size_t{64} << 20;

std::string encodeRecord(const Record &record);

// One tree as bytes, and back (false for bytes that are no such tree): the
// records' form, and the request's in the shared memory.
std::string recordBytes(const Record &record);
bool recordOfBytes(const std::string &bytes, Record *record);

// Takes the bytes as they come, in pieces of any size, and hands out whole
// records.
class RecordReader {
  public:
    void add(const void *bytes, size_t size);
    // The next whole record: true and `record` set; false when none is
    // complete yet, or, with `error` set, when the bytes are no record.
    bool next(Record *record, std::string *error);
    // Bytes of a record begun and not finished.
    bool partial() const { return !pending_.empty(); }

  private:
    std::vector<unsigned char> pending_;
    bool broken_ = false;
};

// Doubles as the 64 bits of each, so that every value (NaN and its payload,
// -0, infinities) crosses exactly; JSON numbers would not carry them all.
Record doubleBits(const double *values, size_t count);
bool readDoubleBits(const Record &bits, std::vector<double> *values);

// Bytes as a CBOR byte string, and back; false for anything but a byte string.
Record byteString(const std::vector<unsigned char> &bytes);
bool readByteString(const Record &value, std::vector<unsigned char> *bytes);

}  // namespace testhost
