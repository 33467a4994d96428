/*
 * Translates a correlator between its member fields and a big-endian wire image. SetValues decodes
 * and BuildImage encodes, so the byte offsets in the two must stay in step. All constructors but
 * the default one go through SetValues, and every export to a buffer, container or stream goes
 * through BuildImage. VLenght is stored rather than computed on output, so code that changes the
 * suffix must also set the length. A child correlator starts as a copy of its parent, and
 * FinishChild then resets what belongs to the parent alone.
 */
#include "engine/model/CArmCorrelator.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "engine/model/BigEndian.h"
#include "engine/model/CArmRegistryLookup.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "util/debug/CzelErrorManager.h"
#include "util/classlib/IPC/IPCIdentifier.h"

namespace {

// Bytes are viewed as unsigned so that values from 0x80 up do not turn negative in shifts,
// comparisons and table lookups.
const unsigned char* U(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

// InitSuffix has to run before the length is computed, since it sets VCorrelatorSuffixLen: a
// 10-byte suffix gives 114 + 10 = 124. Without a management server UUID the member keeps its
// default value.
CArmCorrelator::CArmCorrelator() : VFormat(kFormat), VFlags(kFlagNew), VVersion(3) {
    if (const CUUID* server = CEUInfo::GetManagementServerUUID()) VManagementServerUUID = *server;
    InitSuffix();
    VLenght = static_cast<uint16_t>(kFixedLength + VCorrelatorSuffixLen);
}

CArmCorrelator::CArmCorrelator(const CArmCorrelator& other) { SetValues(&other); }

CArmCorrelator::CArmCorrelator(const arm_app_correlator_t& container) { SetValues(container); }

CArmCorrelator::CArmCorrelator(const char* bytes) { SetValues(bytes); }

// The correlator sits inside the user data at byte 88, and 168 bytes from there on are offered to
// the decoder.
CArmCorrelator::CArmCorrelator(const arm_user_data1_t& userData) {
    SetValues(reinterpret_cast<const char*>(&userData) + kUserDataOffset, kContainerSize);
}

CArmCorrelator& CArmCorrelator::operator=(const CArmCorrelator& other) {
    if (this != &other) SetValues(&other);
    return *this;
}

void CArmCorrelator::SetValues(const char* bytes) { SetValues(bytes, kContainerSize); }

void CArmCorrelator::SetValues(const arm_app_correlator_t& container) {
    SetValues(reinterpret_cast<const char*>(&container), kContainerSize);
}

void CArmCorrelator::SetValues(const char* bytes, int available) {
    // Too short an input is refused before any field is written, so the object keeps its earlier
    // state as a whole.
    if (!bytes || available < kFixedLength) return;
    const unsigned char* p = U(bytes);
    // The length word is stored as received, even above 166; the test for that is
    // IsCorrelatorValid, which the caller runs separately.
    VLenght = be::Get16(p);
    VFormat = p[2];
    VFlags = p[3];
    VVersion = p[4];
    V2JavaFlags = be::Get16(p + 6);
    VManagementServerUUID.SetBytes(p + 8);
    VPolicyID = static_cast<int32_t>(be::Get32(p + 36));
    VThreadID = be::Get32(p + 40);
    VOriginHostUUID.SetBytes(p + 44);
    VOriginTransClassID = static_cast<int32_t>(be::Get32(p + 60));
    VHostUUID.SetBytes(p + 64);
    VTransactionClassID = static_cast<int32_t>(be::Get32(p + 80));
    // Versions 1 and 2 carry no suffix, so one left from an earlier value is cleared.
    if (VVersion == 1 || VVersion == 2) {
        SetSuffix(nullptr, 0);
    } else if (VVersion == 3) {
        // The suffix byte is outside input: it never reaches past the length
        // word, the 166-byte limit or the bytes the caller holds.
        int n = std::min<int>(p[92], std::max(0, VLenght - kFixedLength));
        // With a suffix byte of 80 and a length word of 150, the first bound gives min(80, 36) =
        // 36, and the limits of 52 here and 54 for a full container leave it at 36. A length word
        // of 114 or less gives 0.
        n = std::min(n, kMaxSuffixLength);
        n = std::min(n, available - kFixedLength);
        SetSuffix(bytes + kFixedLength, n);
    }
    // The 64-bit instance value travels as two words, upper half first; the single byte at 94 is a
    // separate field.
    VInstanceSequenceValue.upper = be::Get32(p + 84);
    VInstanceSequenceValue.lower = be::Get32(p + 88);
    VInstanceSequence = p[94];
    VOriginPatternID = static_cast<int32_t>(be::Get32(p + 96));
    VPatternID = static_cast<int32_t>(be::Get32(p + 104));
    VVELMFlags = be::Get16(p + 108);
    VJavaFlags = be::Get16(p + 110);
}

// Copies field by field, including VOriginAppID and VCurrentAppID, which the wire image does not
// carry. Null or the object itself changes nothing, which lets CreateChildCorrelator pass its
// parent pointer unchecked.
void CArmCorrelator::SetValues(const CArmCorrelator* other) {
    if (!other || other == this) return;
    VInstanceSequence = other->VInstanceSequence;
    V2JavaFlags = other->V2JavaFlags;
    VLenght = other->VLenght;
    VFormat = other->VFormat;
    VFlags = other->VFlags;
    VVersion = other->VVersion;
    VManagementServerUUID = other->VManagementServerUUID;
    VPolicyID = other->VPolicyID;
    VOriginHostUUID = other->VOriginHostUUID;
    VOriginTransClassID = other->VOriginTransClassID;
    VHostUUID = other->VHostUUID;
    VTransactionClassID = other->VTransactionClassID;
    VInstanceSequenceValue = other->VInstanceSequenceValue;
    VOriginAppID = other->VOriginAppID;
    VOriginPatternID = other->VOriginPatternID;
    VCurrentAppID = other->VCurrentAppID;
    VPatternID = other->VPatternID;
    VVELMFlags = other->VVELMFlags;
    VJavaFlags = other->VJavaFlags;
    VThreadID = other->VThreadID;
    // The length is copied first because the next line uses it as its byte count; suffix bytes
    // beyond it are left stale and must not be read.
    VCorrelatorSuffixLen = other->VCorrelatorSuffixLen;
    std::memcpy(VCorrelatorSuffix, other->VCorrelatorSuffix, VCorrelatorSuffixLen);
}

// The length is zeroed first, so null bytes or a length of zero or less give an empty suffix.
// Longer input is cut to 52 bytes. The stored suffix has no terminator.
void CArmCorrelator::SetSuffix(const char* bytes, int length) {
    VCorrelatorSuffixLen = 0;
    if (bytes && length > 0) {
        length = std::min(length, kMaxSuffixLength);
        std::memcpy(VCorrelatorSuffix, bytes, static_cast<size_t>(length));
        VCorrelatorSuffixLen = static_cast<unsigned char>(length);
    }
}

void CArmCorrelator::InitSuffix() {
    // The configured suffix is at most 50 bytes; bound it all the same.
    int length = std::min(static_cast<int>(static_cast<unsigned char>(CEUInfo::getCorrelatorSuffixLen())),
                          kMaxSuffixLength);
    if (length == 0) {
        SetSuffix(nullptr, 0);
        return;
    }
    // stored starts at 0, so the suffix stays empty if the call reports nothing, and the smaller
    // of the two counts keeps the copy inside the part of the buffer that was asked for.
    char buffer[kMaxSuffixLength];
    int stored = 0;
    CEUInfo::getCorrelatorSuffix(buffer, length, &stored);
    SetSuffix(buffer, std::min(length, stored));
}

// Clearing the image first makes the bytes without a field, such as 5 and 24 to 35, go out as
// zero. The array reference admits only a 168-byte buffer and makes sizeof p its full size. The
// result counts the bytes built, independently of VLenght.
int CArmCorrelator::BuildImage(unsigned char (&p)[kContainerSize]) const {
    std::memset(p, 0, sizeof p);
    const int suffix = std::min<int>(VCorrelatorSuffixLen, kMaxSuffixLength);
    be::Put16(p, VLenght);
    p[2] = VFormat;
    p[3] = VFlags;
    p[4] = VVersion;
    be::Put16(p + 6, V2JavaFlags);
    std::memcpy(p + 8, VManagementServerUUID.GetBytes(), 16);
    be::Put32(p + 36, static_cast<uint32_t>(VPolicyID));
    be::Put32(p + 40, VThreadID);
    std::memcpy(p + 44, VOriginHostUUID.GetBytes(), 16);
    be::Put32(p + 60, static_cast<uint32_t>(VOriginTransClassID));
    std::memcpy(p + 64, VHostUUID.GetBytes(), 16);
    be::Put32(p + 80, static_cast<uint32_t>(VTransactionClassID));
    be::Put32(p + 84, VInstanceSequenceValue.upper);
    be::Put32(p + 88, VInstanceSequenceValue.lower);
    p[92] = VCorrelatorSuffixLen;
    p[94] = VInstanceSequence;
    be::Put32(p + 96, static_cast<uint32_t>(VOriginPatternID));
    be::Put32(p + 104, static_cast<uint32_t>(VPatternID));
    be::Put16(p + 108, VVELMFlags);
    be::Put16(p + 110, VJavaFlags);
    if (suffix > 0) std::memcpy(p + kFixedLength, VCorrelatorSuffix, static_cast<size_t>(suffix));
    return kFixedLength + suffix;
}

// Encoding into a local image first lets a small buffer receive a plain prefix: size 100 gets the
// first 100 bytes. With a 10-byte suffix, size 200 gets 124 bytes followed by 76 zeros.
long CArmCorrelator::GetTArmCorrelator(char* buffer, long size) const {
    if (!buffer || size <= 0) return 0;
    unsigned char image[kContainerSize];
    const int length = BuildImage(image);
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, image, static_cast<size_t>(std::min<long>(size, length)));
    return 0;
}

long CArmCorrelator::GetTArmCorrelator(arm_app_correlator_t& container) const {
    return GetTArmCorrelator(reinterpret_cast<char*>(&container), kContainerSize);
}

// Looks only at the length word and the format byte, so the caller must hold at least three
// readable bytes. The bridge format 0xCB is rejected.
bool CArmCorrelator::IsCorrelatorValid(const char* bytes) {
    return bytes && be::Get16(U(bytes)) <= kMaxLength && U(bytes)[2] == kFormat;
}

bool CArmCorrelator::IsCorrelatorValid(const arm_user_data1_t& userData) {
    return IsCorrelatorValid(reinterpret_cast<const char*>(&userData) + kUserDataOffset);
}

int CArmCorrelator::getLength(const char* bytes) { return bytes ? be::Get16(U(bytes)) : 0; }

// The bytes 0xCC 0x01 give "0xCC01", 7 characters with the terminator. Null bytes give just "0x".
void CArmCorrelator::ToHex(const char* bytes, char* out, int n) {
    static const char digits[] = "0123456789ABCDEF";
    if (!out) return;
    *out++ = '0';
    *out++ = 'x';
    for (int i = 0; bytes && i < n; ++i) {
        *out++ = digits[U(bytes)[i] >> 4];
        *out++ = digits[U(bytes)[i] & 0x0F];
    }
    *out = '\0';
}

// The cap at 168 bounds the output to 339 characters with the terminator, whatever the length word
// says.
void CArmCorrelator::ToHex(const char* correlator, char* out) {
    ToHex(correlator, out, std::min(getLength(correlator), kContainerSize));
}

void CArmCorrelator::ToHex(const arm_app_correlator_t& container, char* out) {
    ToHex(reinterpret_cast<const char*>(&container), out);
}

long CArmCorrelator::ToFile(std::ostream& out) const {
    // The buffer needs the full container size although only 114 bytes are written, because
    // BuildImage also places the suffix.
    unsigned char image[kContainerSize];
    BuildImage(image);
    out.write(reinterpret_cast<const char*>(image), kFixedLength);
    if (!out.good()) {
        CzelErrorManager::SetError(-3333, "CArmCorrelator::ToFile()");
        return -3333;
    }
    return 0;
}

long CArmCorrelator::FromFile(std::istream&) { return 0; }

// The two application IDs count here although the wire image lacks them, so a decoded copy can
// differ from its source. The suffix bytes are not compared.
bool CArmCorrelator::operator==(const CArmCorrelator& o) const {
    return VLenght == o.VLenght && VFormat == o.VFormat && VFlags == o.VFlags &&
           VVersion == o.VVersion && VManagementServerUUID == o.VManagementServerUUID &&
           VPolicyID == o.VPolicyID && VOriginHostUUID == o.VOriginHostUUID &&
           VOriginTransClassID == o.VOriginTransClassID && VHostUUID == o.VHostUUID &&
           VTransactionClassID == o.VTransactionClassID &&
           VInstanceSequenceValue.upper == o.VInstanceSequenceValue.upper &&
           VInstanceSequenceValue.lower == o.VInstanceSequenceValue.lower &&
           VOriginAppID == o.VOriginAppID && VOriginPatternID == o.VOriginPatternID &&
           VCurrentAppID == o.VCurrentAppID && VPatternID == o.VPatternID &&
           VVELMFlags == o.VVELMFlags && VJavaFlags == o.VJavaFlags &&
           V2JavaFlags == o.V2JavaFlags && VInstanceSequence == o.VInstanceSequence &&
           VThreadID == o.VThreadID;
}

void CArmCorrelator::set_VThreadID(const _TIPCIdentifier& id) { VThreadID = id.threadId; }

// Changes only bit 0x0001: turning it off in 0x0003 leaves 0x0002, the realtime flag.
void CArmCorrelator::SetIgnoreCorrelator(bool on) {
    VVELMFlags = on ? (VVELMFlags | 0x0001) : (VVELMFlags & ~0x0001);
}

void CArmCorrelator::setRealtimeSendCorrelator(bool on) {
    VVELMFlags = on ? (VVELMFlags | 0x0002) : (VVELMFlags & ~0x0002);
}

// The class, application and pattern of the parent do not describe the child, so they are reset,
// the pattern to -1. The configured suffix replaces the one copied from the parent, and the length
// follows last because it depends on that suffix.
void CArmCorrelator::FinishChild(const CArmCorrelator& parent) {
    VTransactionClassID = 0;
    VCurrentAppID = 0;
    VPatternID = -1;
    V2JavaFlags = parent.V2JavaFlags;
    InitSuffix();
    VLenght = static_cast<uint16_t>(kFixedLength + VCorrelatorSuffixLen);
}

void CArmCorrelator::CreateChildCorrelator(CRawTransaction& start, CArmCorrelator* parent) {
    // The copy comes first so that the later steps override it; policy and origin fields survive
    // and keep the child tied to the head of the chain. With a null parent the object keeps its
    // own values and serves as its own parent below.
    SetValues(parent);
    // An unknown class leaves the host UUID all zero.
    CUUID host;
    CArmRegistryLookup::Get().GetTransactionUUID(start.get_VTransClassID(), host);
    VHostUUID = host;
    VInstanceSequence = 0;
    FinishChild(parent ? *parent : *this);
}

// The host UUID comes from the running instance instead of the registry, and the parent's
// VInstanceSequence is kept, where the other overload sets it to 0.
void CArmCorrelator::CreateChildCorrelator(CStartedTransaction& instance, CArmCorrelator& parent) {
    SetValues(&parent);
    VHostUUID = instance.getTransactionUUID();
    FinishChild(parent);
}
