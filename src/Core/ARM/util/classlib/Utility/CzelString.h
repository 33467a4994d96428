// Owned, growable, NUL-terminated byte string in the local code set or in
// UTF-8, with a UCS-2 copy made on demand.
#ifndef CZEL_STRING_H
#define CZEL_STRING_H

#include <cstdint>
#include <iosfwd>
#include <memory>

class CzelString {
public:
    // An empty text of capacity 8.
    CzelString();
    CzelString(const char* text);
    CzelString(const CzelString& other);
    // An empty text of at least the given capacity.
    explicit CzelString(long capacity);
    CzelString(const unsigned short* ucs2);
    ~CzelString();

    // The UTF-8 flag is left as it was.
    CzelString& operator=(const char* text);
    // Copies text, capacity, length and UTF-8 flag (not the UCS-2 copy).
    CzelString& operator=(const CzelString& other);
    // Converted from UCS-2 in the code set of the target's UTF-8 flag.
    CzelString& operator=(const unsigned short* ucs2);

    CzelString& operator+=(const CzelString& other);
    CzelString& operator+=(const char* text);
    CzelString& operator+=(long number);  // "%ld"

    // The byte at index for 0 <= index < length, else NUL.
    char operator[](int index) const;

    operator const char*() const { return VText.get(); }
    // UCS-2 copy of the text, owned by the string until the next call.
    operator const unsigned short*();

    unsigned long GetLength() const { return VLength; }
    unsigned long GetCapacity() const { return VCapacity; }
    bool IsUTF8() const { return VIsUTF8; }

    int CompareTo(const CzelString& other, bool caseSensitive) const;
    long LongValue() const;

    CzelString SubString(long start, long count) const;
    CzelString Left(long n) const;
    CzelString Right(long n) const;

    long FindString(const CzelString& what, long from) const;
    long FindStringBackward(const CzelString& what) const;
    long FindChar(char c, long from) const;
    long FindCharBackward(char c) const;

    bool ReplaceFirst(char a, char b);
    long ReplaceAll(char a, char b);
    bool ReplaceFirst(const CzelString& search, const CzelString& replacement);
    // A replacement that holds the searched text is not searched again.
    long ReplaceAll(const CzelString& search, const CzelString& replacement);

    void EnsureCapacity(long n);

    void ToMBCS(CzelString& out) const;
    void ToUTF8(CzelString& out) const;

    friend std::istream& operator>>(std::istream& in, CzelString& s);

private:
    void Adopt(std::unique_ptr<char[]> text, unsigned long capacity, unsigned long length);
    void ConvertInto(CzelString& out, bool toUTF8) const;

    std::unique_ptr<char[]> VText;
    unsigned long VCapacity = 0;
    unsigned long VLength = 0;
    std::unique_ptr<unsigned short[]> VUCS2;
    bool VIsUTF8 = false;
};

CzelString operator+(const CzelString& a, const CzelString& b);
CzelString operator+(const CzelString& a, const char* b);
CzelString operator+(const char* a, const CzelString& b);
CzelString operator+(const CzelString& a, long b);
CzelString operator+(long a, const CzelString& b);
// int forms: keep "s + 1" from meaning pointer arithmetic on the text.
CzelString operator+(const CzelString& a, int b);
CzelString operator+(int a, const CzelString& b);

bool operator==(const CzelString& a, const CzelString& b);
bool operator!=(const CzelString& a, const CzelString& b);
bool operator<(const CzelString& a, const CzelString& b);
bool operator<=(const CzelString& a, const CzelString& b);
bool operator>(const CzelString& a, const CzelString& b);
bool operator>=(const CzelString& a, const CzelString& b);
// Text forms, so comparing with a literal is not ambiguous with the pointer.
bool operator==(const CzelString& a, const char* b);
bool operator!=(const CzelString& a, const char* b);
bool operator==(const char* a, const CzelString& b);
bool operator!=(const char* a, const CzelString& b);
bool operator<(const CzelString& a, const char* b);
bool operator<=(const CzelString& a, const char* b);
bool operator>(const CzelString& a, const char* b);
bool operator>=(const CzelString& a, const char* b);

std::ostream& operator<<(std::ostream& out, const CzelString& s);
std::istream& operator>>(std::istream& in, CzelString& s);

#endif
