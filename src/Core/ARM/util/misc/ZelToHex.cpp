/*
 * Looks up each half of a byte as a digit, high half first, so 0x3F becomes 3F; null bytes give an
 * empty string.
 */
#include "util/misc/ZelToHex.h"

void ZelToHex(char* out, const unsigned char* bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (out == nullptr) return;
    char* p = out;
    if (bytes != nullptr) {
        for (int i = 0; i < count; ++i) {
            *p++ = kDigits[bytes[i] >> 4];
            *p++ = kDigits[bytes[i] & 0x0F];
        }
    }
    *p = '\0';
}
