// Little-endian codecs for on-disk structures: every stored integer and
// double is read and written byte by byte, never by casting a struct.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::le {

inline uint8_t u8(const uint8_t* p) { return p[0]; }
inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t i16(const uint8_t* p) { return static_cast<int16_t>(u16(p)); }
inline int32_t i32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }
inline uint64_t u64(const uint8_t* p) { return static_cast<uint64_t>(u32(p)) | (static_cast<uint64_t>(u32(p + 4)) << 32); }
inline double f64(const uint8_t* p) {
    uint64_t bits = u64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void put8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void putf64(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put64(p, bits);
}

// Moves a cursor of a buffer of `size` bytes on by n and answers where it
// stood; going past the end throws.
inline size_t advance(size_t& pos, size_t size, size_t n) {
    if (n > size - pos) throw Error(VDL_E_ACCESS, "codec past end of buffer");
    size_t at = pos;
    pos += n;
    return at;
}

// Sequential reader/writer over a byte span; going past its end throws.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint8_t u8() { return bytes_[take(1)]; }
    uint16_t u16() { return le::u16(&bytes_[take(2)]); }
    uint32_t u32() { return le::u32(&bytes_[take(4)]); }
    int32_t i32() { return le::i32(&bytes_[take(4)]); }
    void bytes(void* out, size_t n) { std::memcpy(out, &bytes_[take(n)], n); }
    size_t position() const { return pos_; }

private:
    size_t take(size_t n) { return advance(pos_, bytes_.size(), n); }
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

class Writer {
public:
    explicit Writer(std::span<uint8_t> bytes) : bytes_(bytes) {}
    void u8(uint8_t v) { bytes_[take(1)] = v; }
    void u16(uint16_t v) { put16(&bytes_[take(2)], v); }
    void u32(uint32_t v) { put32(&bytes_[take(4)], v); }
    void bytes(const void* in, size_t n) { std::memcpy(&bytes_[take(n)], in, n); }
    size_t position() const { return pos_; }

private:
    size_t take(size_t n) { return advance(pos_, bytes_.size(), n); }
    std::span<uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace vdl::le
