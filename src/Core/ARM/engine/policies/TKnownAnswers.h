// The answers one thread found to a lookup, per key, each valid while the
// generation it was found under lasts: the thread asks once a key and
// change, not once a record. Direct-mapped: a collision costs the next
// question of either key one more lookup.
#ifndef TKNOWN_ANSWERS_H
#define TKNOWN_ANSWERS_H

#include <array>
#include <cstddef>
#include <cstdint>

template <typename Key, typename Value, size_t Slots = 64>
class TKnownAnswers {
public:
    // The answer of find(key), found again when the generation moved; held
    // until the next call. Read the generation before find looks.
    template <typename Find>
    const Value& Get(Key key, uint64_t generation, Find&& find) {
        TSlot& slot = VSlots[static_cast<uint64_t>(key) % Slots];
        if (slot.generation != generation || slot.key != key) {
            slot.value = find(key);
            slot.key = key;
            slot.generation = generation;
        }
        return slot.value;
    }

private:
    struct TSlot {
        uint64_t generation = 0;  // 0: empty; generations start at 1
        Key key{};
        Value value{};
    };
    std::array<TSlot, Slots> VSlots;
};

#endif
