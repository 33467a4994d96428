/*
 * Copies strings and reads length-prefixed ones from a stream.
 */
#include "util/misc/CzelStreamInOut.h"

#include <cstring>
#include <istream>
#include <new>

char* CzelStreamInOut::etoa(char* destination, char* source) {
    // memmove keeps the copy right when the two buffers overlap.
    if (destination != nullptr && source != nullptr && destination != source)
        std::memmove(destination, source, std::strlen(source) + 1);
    return destination;
}

char* CzelStreamInOut::ReadUTFWithAlloc(std::istream& in) {
    unsigned char prefix[2] = {0, 0};
    in.read(reinterpret_cast<char*>(prefix), 2);
    // Prefix bytes 01 02 mean 258. A prefix cut short counts as length 0, so the caller gets an
    // empty string, not null.
    const size_t length = in.gcount() == 2 ? (static_cast<size_t>(prefix[0]) << 8) | prefix[1] : 0;
    // Zeroed, so a short stream never leaves unread bytes in the text.
    char* buffer = new (std::nothrow) char[length + 1]();
    if (buffer == nullptr) {
        // Reads past the text so that the next read starts behind it.
        for (size_t i = 0; i < length && in.good(); ++i) in.get();
        return nullptr;
    }
    if (length > 0) in.read(buffer, static_cast<std::streamsize>(length));
    buffer[length] = '\0';
    return buffer;
}
