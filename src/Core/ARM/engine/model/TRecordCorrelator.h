// A record's own or parent correlator, held inside the record: making,
// moving and freeing a record costs no allocation for it, and a record
// freed on another thread than the one that made it frees nothing. Reads
// as the owning pointer it replaces (get, reset, tests against null).
#ifndef TRECORD_CORRELATOR_H
#define TRECORD_CORRELATOR_H

#include <cstddef>
#include <memory>
#include <optional>

#include "engine/model/CArmCorrelator.h"

class TRecordCorrelator {
public:
    TRecordCorrelator() = default;
    TRecordCorrelator(std::nullptr_t) {}  // NOLINT: as the pointer it replaces
    TRecordCorrelator(std::unique_ptr<CArmCorrelator> c) { Assign(c.get()); }  // NOLINT
    TRecordCorrelator(const TRecordCorrelator&) = default;
    TRecordCorrelator& operator=(const TRecordCorrelator& other) {
        if (this != &other) Assign(other.get());
        return *this;
    }
    // A moved-from one is empty, as a moved-from pointer is null.
    TRecordCorrelator(TRecordCorrelator&& other) noexcept : VValue(std::move(other.VValue)) { other.VValue.reset(); }
    TRecordCorrelator& operator=(TRecordCorrelator&& other) noexcept {
        if (this != &other) {
            Assign(other.get());
            other.VValue.reset();
        }
        return *this;
    }

    TRecordCorrelator& operator=(std::nullptr_t) {
        VValue.reset();
        return *this;
    }
    TRecordCorrelator& operator=(std::unique_ptr<CArmCorrelator> c) {
        Assign(c.get());
        return *this;
    }

    // A copy of c; null empties it.
    void Assign(const CArmCorrelator* c) {
        if (c == nullptr)
            VValue.reset();
        else if (VValue)
            *VValue = *c;
        else
            VValue.emplace(*c);
    }
    void reset() { VValue.reset(); }
    // Takes over c, as the owning pointer did.
    void reset(CArmCorrelator* c) {
        const std::unique_ptr<CArmCorrelator> owned(c);
        Assign(owned.get());
    }

    CArmCorrelator* get() { return VValue ? &*VValue : nullptr; }
    const CArmCorrelator* get() const { return VValue ? &*VValue : nullptr; }
    CArmCorrelator* operator->() { return get(); }
    const CArmCorrelator* operator->() const { return get(); }
    CArmCorrelator& operator*() { return *VValue; }
    const CArmCorrelator& operator*() const { return *VValue; }
    explicit operator bool() const { return VValue.has_value(); }

    friend bool operator==(const TRecordCorrelator& c, std::nullptr_t) { return !c.VValue; }
    friend bool operator!=(const TRecordCorrelator& c, std::nullptr_t) { return c.VValue.has_value(); }

private:
    std::optional<CArmCorrelator> VValue;
};

#endif
