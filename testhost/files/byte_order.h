// Numbers as files store them, read from a byte buffer whatever this machine's
// own byte order. The readers check that the bytes are there before they ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testhost {

// Whether `length` bytes from `offset` lie inside `bytes`, without overflow.
inline bool fitsIn(const std::vector<unsigned char> &bytes, uint64_t offset, uint64_t length) {
    const uint64_t size = bytes.size();
    return offset <= size && length <= size - offset;
}

// `width` bytes (at most 8), least significant first.
inline uint64_t readLittle(const unsigned char *at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{at[i]} << (8 * i);
    return value;
}
inline uint16_t readLittle16(const unsigned char *at) { return static_cast<uint16_t>(readLittle(at, 2)); }
inline uint32_t readLittle32(const unsigned char *at) { return static_cast<uint32_t>(readLittle(at, 4)); }

// `width` bytes (at most 8), most significant first.
inline uint64_t readBig(const unsigned char *at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | at[i];
    return value;
}
// Four bytes, most significant first (PNG's lengths and sizes).
inline uint32_t readBig32(const unsigned char *at) { return static_cast<uint32_t>(readBig(at, 4)); }

}  // namespace testhost
