// Records and expected bytes for the management API tests: the expected
// bytes are laid out by hand, field by field, never through the records.
#ifndef ZMR_TEST_SUPPORT_H
#define ZMR_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/commands/TCLIMessage.h"

namespace zmrtest {

// Little builder of host-order bytes.
class Bytes {
public:
    Bytes& i32(int32_t v) { return Raw(&v, 4); }
    Bytes& u32(uint32_t v) { return Raw(&v, 4); }
    Bytes& u16(uint16_t v) { return Raw(&v, 2); }
    Bytes& u8(uint8_t v) { return Raw(&v, 1); }
    Bytes& zeros(size_t n)
    {
        VBytes.append(n, '\0');
        return *this;
    }
    Bytes& raw(const std::string& s)
    {
        VBytes += s;
        return *this;
    }
    // The text, then zeros to the field's end.
    Bytes& text(const std::string& s, size_t field) { return raw(s).zeros(field - s.size()); }
    const std::string& str() const { return VBytes; }

private:
    Bytes& Raw(const void* p, size_t n)
    {
        VBytes.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string VBytes;
};

// A 24-byte transaction UUID whose bytes count up from first.
inline std::string Uuid(unsigned char first)
{
    std::string u(24, '\0');
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char>(first + i);
    return u;
}

inline const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

template <size_t N>
void Text(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
}

inline TTransactionPattern Pattern(int32_t policyID, int32_t patternID, const std::string& parent = std::string(24, '\0'),
                                   const char* trans = ".*")
{
    TTransactionPattern p;
    std::memset(&p, 0, sizeof p);
    p.lPolicyID = policyID;
    p.lPatternID = patternID;
    p.lRootPatternID = patternID;
    std::memcpy(p.lParentTransUUID, parent.data(), 24);
    Text(p.pszUser, ".*");
    Text(p.pszHost, ".*");
    Text(p.pszApp, ".*");
    Text(p.pszTrans, trans);
    return p;
}

// The bytes of Pattern(...), by hand.
inline std::string PatternBytes(int32_t policyID, int32_t patternID, const std::string& parent = std::string(24, '\0'),
                                const char* trans = ".*")
{
    return Bytes()
        .i32(policyID)
        .i32(patternID)
        .i32(patternID)
        .raw(parent)
        .text(".*", 128)
        .text(".*", 256)
        .text(".*", 1024)
        .text(trans, 4000)
        .str();
}

// Every day, all day, every instance, from yesterday to tomorrow.
inline TMonitorSettings Settings()
{
    TMonitorSettings s;
    std::memset(&s, 0, sizeof s);
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    s.startDateTime = now - 86400;
    s.endDateTime = now + 86400;
    s.percentSampleRate = 100;
    s.daysOfWeekToMeasure = 0x7F;
    s.uploadInterval = 1;
    s.endHourOfDay = 23;
    s.endMinOfDay = 59;
    return s;
}

}  // namespace zmrtest

#endif
