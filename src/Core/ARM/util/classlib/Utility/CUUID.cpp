/*
 * Converts between 32-digit hexadecimal text and 16 raw bytes, where input that is null or
 * malformed gives an all-zero value.
 */
#include "util/classlib/Utility/CUUID.h"

CUUID::CUUID() : VBytes{} {}

CUUID::CUUID(const char* text) : VBytes{} {
    // VBytes is already zeroed, so refused text, including the hyphenated form, leaves all zeros.
    if (!ValidUUIDString(text)) return;
    // Two digits make one byte, high half first: "1F" gives 16 * 1 + 15 = 31.
    for (int i = 0; i < kSize; ++i)
        VBytes[i] = static_cast<unsigned char>(16 * HexCharToValue(text[2 * i]) +
                                               HexCharToValue(text[2 * i + 1]));
}

CUUID::CUUID(const unsigned char* bytes) : VBytes{} { SetBytes(bytes); }

// A non-null pointer must have 16 readable bytes behind it.
void CUUID::SetBytes(const unsigned char* bytes) {
    if (bytes != nullptr)
        std::memcpy(VBytes, bytes, kSize);
    else
        std::memset(VBytes, 0, kSize);
}

bool CUUID::ValidUUIDString(const char* text) {
    if (text == nullptr) return false;
    int i = 0;
    for (; i < kTextLength; ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return false;  // also stops at a NUL before 32 characters
    }
    // text[32] is read only after 32 digits were seen, and it must be the terminator, so longer
    // text is refused.
    return text[i] == '\0';
}

int CUUID::HexCharToValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}
