// Owned block of bytes with a length; not terminated, may hold zero bytes.
#ifndef CZEL_BUFFER_H
#define CZEL_BUFFER_H

#include <memory>

class CzelBuffer {
public:
    CzelBuffer() = default;
    CzelBuffer(const CzelBuffer& other);
    CzelBuffer(const void* bytes, long length);
    ~CzelBuffer();

    // 1 when the content was replaced (or bytes is the own block), 0 when
    // refused (negative n, or bytes with n = 0). Null bytes with n >= 0 empty it.
    int Set(const void* bytes, long n);
    // The text and its terminator.
    int Set(const char* text);
    int Append(const void* bytes, long n);
    int Append(const char* text);

    CzelBuffer& operator=(const CzelBuffer& other);
    CzelBuffer& operator+=(const CzelBuffer& other);
    bool operator==(const CzelBuffer& other) const;
    bool operator!=(const CzelBuffer& other) const;

    char* GetBuffer() { return VBytes.get(); }
    const char* GetBuffer() const { return VBytes.get(); }
    int GetLength() const { return VLength; }

private:
    std::unique_ptr<char[]> VBytes;
    int VLength = 0;
};

#endif
