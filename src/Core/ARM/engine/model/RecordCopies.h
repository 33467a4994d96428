// The deep copies the transaction records make of what they own.
#ifndef RECORD_COPIES_H
#define RECORD_COPIES_H

#include <cstdint>
#include <cstring>
#include <memory>

// A copy of n bytes; a null pointer or n below 1 leaves no block and length 0.
inline void AssignBytes(std::unique_ptr<char[]>& block, int32_t& length, const char* bytes, long n) {
    if (!bytes || n < 1) {
        block.reset();
        length = 0;
        return;
    }
    auto copy = std::make_unique<char[]>(static_cast<size_t>(n));
    std::memcpy(copy.get(), bytes, static_cast<size_t>(n));
    block = std::move(copy);
    length = static_cast<int32_t>(n);
}

#endif
