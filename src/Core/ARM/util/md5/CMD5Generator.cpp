/*
 * Computes MD5 piece by piece. Init loads the start state, Update gathers bytes in VBuffer and
 * hands each full 64 to Block, which mixes them into VState, and getUUID pads by calling Update
 * itself before writing the state out. VLength counts the bytes fed and, modulo 64, also tells how
 * full VBuffer is, so the two must change together. After getUUID, input is ignored and a default
 * CUUID comes back until Init runs.
 */
#include "util/md5/CMD5Generator.h"

#include <cstring>

namespace {

// Per-round shifts and the sines' constants, in the order of the 64 steps.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t Rotate(uint32_t x, uint32_t n)
{
    // The shifts in kShift run from 4 to 23, so 32 - n never becomes 32, which would be an
    // undefined shift.
    return (x << n) | (x >> (32 - n));
}

}  // namespace

CMD5Generator::CMD5Generator()
{
    Init();
}

void CMD5Generator::Init()
{
    VState[0] = 0x67452301;
    VState[1] = 0xefcdab89;
    VState[2] = 0x98badcfe;
    VState[3] = 0x10325476;
    VLength = 0;
    VReady = true;
}

void CMD5Generator::Block(const unsigned char* block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        const unsigned char* p = block + 4 * i;
        // Words are built low byte first, whatever the host's byte order or the alignment of
        // block: bytes 01 02 03 04 give 0x04030201.
        m[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint32_t a = VState[0], b = VState[1], c = VState[2], d = VState[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each group of 16 steps visits all 16 words in its own order; here step 16 takes word
            // 81 % 16 = 1 and step 17 word 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + Rotate(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    VState[0] += a;
    VState[1] += b;
    VState[2] += c;
    VState[3] += d;
}

void CMD5Generator::Update(const unsigned char* bytes, long length)
{
    if (!VReady || bytes == nullptr || length <= 0) return;
    size_t left = static_cast<size_t>(length);
    // Read before VLength grows: after 70 bytes 6 are held, so the next call tops the block up
    // with at most 58.
    size_t held = static_cast<size_t>(VLength % 64);
    VLength += left;
    if (held != 0) {
        const size_t take = left < 64 - held ? left : 64 - held;
        std::memcpy(VBuffer + held, bytes, take);
        bytes += take;
        left -= take;
        held += take;
        if (held < 64) return;
        Block(VBuffer);
    }
    for (; left >= 64; bytes += 64, left -= 64) Block(bytes);
    std::memcpy(VBuffer, bytes, left);
}

CUUID CMD5Generator::getUUID()
{
    CUUID result;
    if (!VReady) return result;
    // A one bit, zeros to 56 bytes of the last block, the length in bits.
    const uint64_t bits = VLength * 8;
    static const unsigned char kPad[64] = {0x80};
    const size_t held = static_cast<size_t>(VLength % 64);
    // Pads to 56 bytes modulo 64: 10 held need 46, while 60 held need 60 and spill into another
    // block. The largest case, 56 held, takes all 64 bytes of kPad. This call grows VLength, which
    // is why bits was computed first.
    Update(kPad, static_cast<long>(held < 56 ? 56 - held : 120 - held));
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
    // These 8 bytes fill the block exactly, so Block runs a last time and VState is final.
    Update(length, 8);
    unsigned char digest[CUUID::kSize];
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(VState[i / 4] >> (8 * (i % 4)));
    result.SetBytes(digest);
    VReady = false;  // spent until Init
    return result;
}
