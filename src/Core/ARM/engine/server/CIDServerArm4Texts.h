// What an ARM 4.0 start and stop would otherwise build again each time from
// the registrations: the texts a class and an application instance fix in
// every completed record, and the digest of the instance and class a start
// names. The texts are kept under the registrations' change count and are
// built again once it moved; a digest is a function of the bytes it is
// kept under, so it never goes stale.
#ifndef CIDSERVER_ARM4_TEXTS_H
#define CIDSERVER_ARM4_TEXTS_H

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/model/TArmName.h"

class CIDServerArm4Texts {
public:
    // What the class and the instance fix of a record's texts.
    struct TFixed {
        TArmName app;                           // whole and bounded
        std::string tran;                       // the class's name and kept identity pairs
        TArmName tranName;                      // tran bounded, for a class without context names
        std::vector<std::string> contextNames;  // the class's, in order
        TArmName detail;
    };
    using TDigestKey = unsigned char[48];  // agent, instance and class ids

    // Calls use(fixed) under the lock when texts for the pair were kept
    // at this change count; false when none were.
    template <class Use>
    bool With(const unsigned char classId[16], int64_t instance, uint64_t changes, Use&& use) {
        std::lock_guard<std::mutex> lock(VMutex);
        const auto it = VTexts.find(Key(classId, instance));
        if (it == VTexts.end() || it->second.changes != changes) return false;
        use(static_cast<const TFixed&>(it->second.fixed));
        return true;
    }
    void Keep(const unsigned char classId[16], int64_t instance, uint64_t changes, TFixed fixed) {
        std::lock_guard<std::mutex> lock(VMutex);
        if (VTexts.size() >= kKeptAtMost) VTexts.clear();
        VTexts[Key(classId, instance)] = TEntry{changes, std::move(fixed)};
    }

    bool FindDigest(const TDigestKey key, unsigned char digest[16]) { return Find(VDigests, key, digest); }
    void KeepDigest(const TDigestKey key, const unsigned char digest[16]) { Keep(VDigests, key, digest); }
    // The digest of a start's identity that no name or value changes: a
    // function of the 16 bytes of the identity.
    bool FindSeedDigest(const unsigned char seed[16], unsigned char digest[16]) {
        return Find(VSeedDigests, seed, digest);
    }
    void KeepSeedDigest(const unsigned char seed[16], const unsigned char digest[16]) {
        Keep(VSeedDigests, seed, digest);
    }

private:
    // Bounded: an application that makes classes or instances without end
    // costs a rebuild now and then, not memory.
    static constexpr size_t kKeptAtMost = 4096;
    template <size_t N>
    using TBytes = std::array<unsigned char, N>;
    template <size_t N>
    static TBytes<N> Bytes(const unsigned char* from) {
        TBytes<N> bytes;
        std::memcpy(bytes.data(), from, N);
        return bytes;
    }
    static TBytes<24> Key(const unsigned char classId[16], int64_t instance) {
        TBytes<24> key;
        std::memcpy(key.data(), classId, 16);
        std::memcpy(key.data() + 16, &instance, sizeof instance);
        return key;
    }
    struct THash {
        template <size_t N>
        size_t operator()(const TBytes<N>& bytes) const {
            return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
        }
    };
    struct TEntry {
        uint64_t changes = 0;
        TFixed fixed;
    };
    struct TDigest {
        unsigned char bytes[16];
    };
    template <size_t N>
    using TDigests = std::unordered_map<TBytes<N>, TDigest, THash>;
    template <size_t N>
    bool Find(const TDigests<N>& digests, const unsigned char* key, unsigned char digest[16]) {
        std::lock_guard<std::mutex> lock(VMutex);
        const auto it = digests.find(Bytes<N>(key));
        if (it == digests.end()) return false;
        std::memcpy(digest, it->second.bytes, 16);
        return true;
    }
    template <size_t N>
    void Keep(TDigests<N>& digests, const unsigned char* key, const unsigned char digest[16]) {
        std::lock_guard<std::mutex> lock(VMutex);
        if (digests.size() >= kKeptAtMost) digests.clear();
        std::memcpy(digests[Bytes<N>(key)].bytes, digest, 16);
    }
    std::mutex VMutex;  // every map
    std::unordered_map<TBytes<24>, TEntry, THash> VTexts;
    TDigests<48> VDigests;
    TDigests<16> VSeedDigests;
};

#endif
