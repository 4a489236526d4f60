// Numbers as files store them, read from and written to a byte buffer
// whatever this machine's own byte order. The readers check that the bytes
// are there before they ask.
#pragma once

#include <bit>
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
// A float as the four bytes of its IEEE 754 bits, least significant first.
inline float readLittleFloat(const unsigned char *at) { return std::bit_cast<float>(readLittle32(at)); }

// `value` over the two or four bytes at `at`, least significant first.
inline void writeLittle16(unsigned char *at, uint16_t value) {
    for (size_t i = 0; i < 2; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void writeLittle32(unsigned char *at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
// `value` appended as two or four bytes, least significant first, or as four,
// most significant first.
inline void appendLittle16(std::vector<unsigned char> &out, uint16_t value) {
    for (size_t i = 0; i < 2; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void appendLittle32(std::vector<unsigned char> &out, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void appendBig32(std::vector<unsigned char> &out, uint32_t value) {
    for (size_t i = 4; i > 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * (i - 1))));
}
inline void appendLittleFloat(std::vector<unsigned char> &out, float value) {
    appendLittle32(out, std::bit_cast<uint32_t>(value));
}

}  // namespace testhost
