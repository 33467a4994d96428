// This system's correlator: ties a measured instance to its parent and to
// the edge transaction at the head of its chain. Travels as a big-endian
// wire form of 114 fixed bytes plus a suffix (at most 166 bytes in all).
#ifndef CARM_CORRELATOR_H
#define CARM_CORRELATOR_H

#include <cstdint>
#include <iosfwd>

#include "util/classlib/Utility/CUUID.h"
#include "arm.h"

struct _TIPCIdentifier;
class CRawTransaction;
class CStartedTransaction;

class CArmCorrelator {
public:
    static constexpr int kFixedLength = 114;
    static constexpr int kMaxLength = 166;
    static constexpr int kContainerSize = 168;
    static constexpr int kMaxSuffixLength = kMaxLength - kFixedLength;
    static constexpr unsigned char kFormat = 0xCC;
    static constexpr unsigned char kBridgeFormat = 0xCB;
    static constexpr unsigned char kFlagAgentTrace = 0x80;
    static constexpr unsigned char kFlagAppTrace = 0x40;
    static constexpr unsigned char kFlagNew = 0x20;
    static constexpr int kUserDataOffset = 88;

    CArmCorrelator();
    CArmCorrelator(const CArmCorrelator& other);
    explicit CArmCorrelator(const arm_app_correlator_t& container);
    explicit CArmCorrelator(const char* bytes);
    explicit CArmCorrelator(const arm_user_data1_t& userData);
    ~CArmCorrelator() = default;
    CArmCorrelator& operator=(const CArmCorrelator& other);

    // Reads the wire form; null changes nothing. The suffix taken is bounded
    // by the suffix-length byte, the length word and the 166-byte limit.
    void SetValues(const char* bytes);
    // The same, also bounded by the bytes the caller holds.
    void SetValues(const char* bytes, int available);
    void SetValues(const arm_app_correlator_t& container);
    void SetValues(const CArmCorrelator* other);
    // Replaces the suffix by the configured one; the length word is the caller's.
    void InitSuffix();

    // Writes the wire form, never more than size bytes; null writes nothing.
    long GetTArmCorrelator(char* buffer, long size) const;
    long GetTArmCorrelator(arm_app_correlator_t& container) const;
    static bool IsCorrelatorValid(const char* bytes);
    static bool IsCorrelatorValid(const arm_user_data1_t& userData);
    static int getLength(const char* bytes);
    // "0x" and two upper-case digits per byte; out needs 2n + 3 bytes.
    static void ToHex(const char* bytes, char* out, int n);
    // n = the correlator's length word, at most 168.
    static void ToHex(const char* correlator, char* out);
    static void ToHex(const arm_app_correlator_t& container, char* out);
    // The 114 fixed bytes; 0, or -3333 when the stream fails.
    long ToFile(std::ostream& out) const;
    long FromFile(std::istream& in);

    bool operator==(const CArmCorrelator& other) const;
    bool operator!=(const CArmCorrelator& other) const { return !(*this == other); }

    void SetIgnoreCorrelator(bool on);
    bool isIgnoreCorrelator() const { return (VVELMFlags & 0x0001) != 0; }
    void setRealtimeSendCorrelator(bool on);
    bool isRealtimeSendCorrelator() const { return (VVELMFlags & 0x0002) != 0; }

    // Child correlators: the object becomes the child of the parent.
    void CreateChildCorrelator(CRawTransaction& start, CArmCorrelator* parent);
    void CreateChildCorrelator(CStartedTransaction& instance, CArmCorrelator& parent);

    uint16_t get_VLenght() const { return VLenght; }
    unsigned char get_VFormat() const { return VFormat; }
    unsigned char get_VFlags() const { return VFlags; }
    void set_VFlags(unsigned char flags) { VFlags = flags; }
    unsigned char get_VVersion() const { return VVersion; }
    void set_VVersion(unsigned char version) { VVersion = version; }
    const CUUID& get_VManagementServerUUID() const { return VManagementServerUUID; }
    const CUUID& get_VOriginHostUUID() const { return VOriginHostUUID; }
    const CUUID& get_VHostUUID() const { return VHostUUID; }
    void set_VManagementServerUUID(const CUUID& u) { VManagementServerUUID = u; }
    void set_VOriginHostUUID(const CUUID& u) { VOriginHostUUID = u; }
    void set_VHostUUID(const CUUID& u) { VHostUUID = u; }
    int32_t get_VPolicyID() const { return VPolicyID; }
    void set_VPolicyID(int32_t v) { VPolicyID = v; }
    int32_t get_VOriginTransClassID() const { return VOriginTransClassID; }
    void set_VOriginTransactionClassID(int32_t v) { VOriginTransClassID = v; }
    int32_t get_VTransactionClassID() const { return VTransactionClassID; }
    void set_VTransactionClassID(int32_t v) { VTransactionClassID = v; }
    int32_t get_VOriginAppID() const { return VOriginAppID; }
    void set_VOriginAppID(int32_t v) { VOriginAppID = v; }
    int32_t get_VOriginPatternID() const { return VOriginPatternID; }
    void set_VOriginPatternID(int32_t v) { VOriginPatternID = v; }
    int32_t get_VCurrentAppID() const { return VCurrentAppID; }
    void set_VCurrentAppID(int32_t v) { VCurrentAppID = v; }
    int32_t get_VPatternID() const { return VPatternID; }
    void set_VPatternID(int32_t v) { VPatternID = v; }
    const arm_unsigned64& get_VInstanceSequenceValue() const { return VInstanceSequenceValue; }
    void set_VInstanceSequenceValue(const arm_unsigned64& v) { VInstanceSequenceValue = v; }
    unsigned char GetInstanceSequenceValue() const { return VInstanceSequence; }
    void SetInstanceSequenceValue(unsigned char v) { VInstanceSequence = v; }
    uint16_t get_V2JavaFlags() const { return V2JavaFlags; }
    void set_V2JavaFlags(uint16_t v) { V2JavaFlags = v; }
    uint16_t get_VVELMFlags() const { return VVELMFlags; }
    void set_VVELMFlags(uint16_t v) { VVELMFlags = v; }
    uint16_t get_VJavaFlags() const { return VJavaFlags; }
    void set_VJavaFlags(uint16_t v) { VJavaFlags = v; }
    uint32_t get_VThreadID() const { return VThreadID; }
    void set_VThreadID(unsigned long id) { VThreadID = static_cast<uint32_t>(id); }
    void set_VThreadID(const _TIPCIdentifier& id);
    const char* getCorrelatorSuffix() const { return VCorrelatorSuffixLen == 0 ? nullptr : VCorrelatorSuffix; }
    unsigned char getCorrelatorSuffixLen() const { return VCorrelatorSuffixLen; }

private:
    // The child steps shared by both ARM versions, after the host UUID is set.
    void FinishChild(const CArmCorrelator& parent);
    void SetSuffix(const char* bytes, int length);
    // Writes the wire image into a 168-byte buffer; returns its length.
    int BuildImage(unsigned char (&image)[kContainerSize]) const;

    unsigned char VInstanceSequence = 0;
    uint16_t V2JavaFlags = 0;
    uint16_t VLenght = 0;
    unsigned char VFormat = 0;
    unsigned char VFlags = 0;
    unsigned char VVersion = 0;
    CUUID VManagementServerUUID;
    int32_t VPolicyID = 0;
    CUUID VOriginHostUUID;
    int32_t VOriginTransClassID = 0;
    CUUID VHostUUID;
    int32_t VTransactionClassID = 0;
    arm_unsigned64 VInstanceSequenceValue{0, 0};
    int32_t VOriginAppID = 0;
    int32_t VOriginPatternID = 0;
    int32_t VCurrentAppID = 0;
    int32_t VPatternID = 0;
    uint16_t VVELMFlags = 0;
    uint16_t VJavaFlags = 0;
    uint32_t VThreadID = 0;
    unsigned char VCorrelatorSuffixLen = 0;
    // In place: a record's correlator allocates nothing.
    char VCorrelatorSuffix[kMaxSuffixLength] = {};
};

#endif
