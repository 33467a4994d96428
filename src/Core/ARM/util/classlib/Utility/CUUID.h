// 16-byte identifier in text order: the first two hexadecimal digits of
// its text are byte 0. No version or variant bits are interpreted.
#ifndef CUUID_H
#define CUUID_H

#include <cstring>

class CUUID {
public:
    static constexpr int kSize = 16;
    static constexpr int kTextLength = 32;

    // All zero bytes.
    CUUID();
    // Parsed from exactly 32 hexadecimal digits; all zero for any other text.
    explicit CUUID(const char* text);
    // A copy of 16 raw bytes (all zero for null).
    explicit CUUID(const unsigned char* bytes);
    ~CUUID() = default;

    CUUID(const CUUID&) = default;
    CUUID& operator=(const CUUID&) = default;

    static bool ValidUUIDString(const char* text);
    // 0-9, A-F, a-f give 0 to 15; anything else 0.
    static int HexCharToValue(char c);

    const unsigned char* GetBytes() const { return VBytes; }
    unsigned char* GetBytes() { return VBytes; }
    void SetBytes(const unsigned char* bytes);

    bool operator==(const CUUID& other) const {
        return std::memcmp(VBytes, other.VBytes, kSize) == 0;
    }
    bool operator!=(const CUUID& other) const { return !(*this == other); }
    // Bytewise order.
    bool operator<(const CUUID& other) const {
        return std::memcmp(VBytes, other.VBytes, kSize) < 0;
    }

private:
    unsigned char VBytes[kSize];
};

static_assert(sizeof(CUUID) == CUUID::kSize, "a plain 16-byte value");

#endif
