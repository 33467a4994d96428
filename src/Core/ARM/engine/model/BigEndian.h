// Big-endian field writers for the engine's files and wire forms: what goes
// to disk keeps one byte order on every host.
#ifndef BIG_ENDIAN_H
#define BIG_ENDIAN_H

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace be {

inline void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t Get32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void Write8(std::ostream& out, uint8_t v) { out.put(static_cast<char>(v)); }
inline void Write16(std::ostream& out, uint16_t v) {
    unsigned char b[2];
    Put16(b, v);
    out.write(reinterpret_cast<const char*>(b), 2);
}
inline void Write32(std::ostream& out, uint32_t v) {
    unsigned char b[4];
    Put32(b, v);
    out.write(reinterpret_cast<const char*>(b), 4);
}
inline void WriteBytes(std::ostream& out, const void* p, size_t n) {
    if (n > 0) out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
}
// A text: 16-bit length (the byte length modulo 65,536), then that many bytes.
inline void WriteText(std::ostream& out, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    uint16_t len = static_cast<uint16_t>(n);
    Write16(out, len);
    WriteBytes(out, text, len);
}

// Readers of the same fields; false when the stream could not give them.
inline bool Read8(std::istream& in, uint8_t& v) {
    char c = 0;
    if (!in.get(c)) return false;
    v = static_cast<uint8_t>(c);
    return true;
}
inline bool Read16(std::istream& in, uint16_t& v) {
    unsigned char b[2];
    if (!in.read(reinterpret_cast<char*>(b), 2)) return false;
    v = Get16(b);
    return true;
}
inline bool Read32(std::istream& in, uint32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    v = Get32(b);
    return true;
}
// A text of at most max bytes; a longer stored length leaves the bytes
// unread and answers false with the stream still good (a damaged field).
inline bool ReadText(std::istream& in, uint16_t max, std::string& out) {
    uint16_t n = 0;
    if (!Read16(in, n) || n > max) return false;
    out.assign(n, '\0');
    return n == 0 || static_cast<bool>(in.read(&out[0], n));
}

}  // namespace be

#endif
