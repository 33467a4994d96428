/*
 * Keeps a private copy of a byte block and replaces it whole on each change. The constructors,
 * assignment and the text overloads all go through Set or Append, which fill a new block before
 * giving up the old one. VBytes and VLength therefore change together, and an empty buffer has a
 * null block and length 0.
 */
#include "util/classlib/Utility/CzelBuffer.h"

#include <cstring>

CzelBuffer::CzelBuffer(const CzelBuffer& other)
{
    Set(other.VBytes.get(), other.VLength);
}

CzelBuffer::CzelBuffer(const void* bytes, long length)
{
    // A refused length is not reported here; the buffer just stays empty.
    Set(bytes, length);
}

CzelBuffer::~CzelBuffer() = default;

int CzelBuffer::Set(const void* bytes, long n)
{
    if (bytes != nullptr && bytes == VBytes.get()) {
        return 1;
    }
    if (bytes != nullptr && n >= 1) {
        // The old block is released only after the copy, so bytes may point inside it: with "abcd"
        // stored, Set(GetBuffer() + 1, 2) leaves "bc".
        std::unique_ptr<char[]> block(new char[n]);
        std::memcpy(block.get(), bytes, static_cast<size_t>(n));
        VBytes = std::move(block);
        VLength = static_cast<int>(n);
        return 1;
    }
    if (bytes == nullptr && n >= 0) {
        VBytes.reset();
        VLength = 0;
        return 1;
    }
    // A refused call leaves the content as it was.
    return 0;
}

int CzelBuffer::Set(const char* text)
{
    // The terminator is counted: "ab" stores 3 bytes and "" stores 1, while null text empties the
    // buffer.
    return text != nullptr ? Set(static_cast<const void*>(text), static_cast<long>(std::strlen(text)) + 1)
                           : Set(static_cast<const void*>(nullptr), 0L);
}

int CzelBuffer::Append(const void* bytes, long n)
{
    if (bytes != nullptr && n >= 1) {
        std::unique_ptr<char[]> block(new char[VLength + n]);
        if (VLength > 0) {
            std::memcpy(block.get(), VBytes.get(), static_cast<size_t>(VLength));
        }
        std::memcpy(block.get() + VLength, bytes, static_cast<size_t>(n));  // bytes may be our own block
        VBytes = std::move(block);
        VLength += static_cast<int>(n);
        return 1;
    }
    // Appending null bytes changes nothing and counts as success.
    return (bytes == nullptr && n >= 0) ? 1 : 0;
}

int CzelBuffer::Append(const char* text)
{
    return text != nullptr ? Append(static_cast<const void*>(text), static_cast<long>(std::strlen(text)) + 1)
                           : Append(static_cast<const void*>(nullptr), 0L);
}

CzelBuffer& CzelBuffer::operator=(const CzelBuffer& other)
{
    if (this != &other) {
        Set(other.VBytes.get(), other.VLength);
    }
    return *this;
}

CzelBuffer& CzelBuffer::operator+=(const CzelBuffer& other)
{
    // Adding a buffer to itself works, as Append reads the source before replacing the block: 3
    // bytes become 6.
    Append(other.VBytes.get(), other.VLength);
    return *this;
}

bool CzelBuffer::operator==(const CzelBuffer& other) const
{
    if (VLength != other.VLength) {
        return false;
    }
    // Empty buffers may have null blocks, which strncmp must not be given.
    if (VLength == 0) {
        return true;
    }
    return std::strncmp(VBytes.get(), other.VBytes.get(), static_cast<size_t>(VLength)) == 0;
}

bool CzelBuffer::operator!=(const CzelBuffer& other) const
{
    return !(*this == other);
}
