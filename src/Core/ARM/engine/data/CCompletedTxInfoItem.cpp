/*
 * Reads tracer index entries stored big-endian: a four-byte identifier, a two-byte name length,
 * then the name without a NUL. FindTxInFile consumes one entry head and name and reports whether
 * both match, while FromFile records where the stream stands and takes the four-byte data position
 * found there.
 */
#include "engine/data/CCompletedTxInfoItem.h"

#include <cstring>

#include "engine/model/BigEndian.h"
#include "util/debug/CzelErrorManager.h"
#include "engine/data/DailyFileCodes.h"

namespace {
constexpr uint16_t kMaxStoredName = 127;
}

long CCompletedTxInfoItem::FindTxInFile(std::istream& in, int identifier, const char* applicationName) {
    unsigned char head[6];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A short read sets both the eof and fail bits, so eof is tested first to keep the end of the
    // file apart from a read error.
    if (in.eof()) return DAILY_NOT_FOUND;
    const uint16_t length = be::Get16(head + 4);
    if (!in.good() || length > kMaxStoredName) {
        CzelErrorManager::SetError(DAILY_READ_FAILED, "CCompletedTxInfoItem::FindTxInFile()");
        return DAILY_READ_FAILED;
    }
    char name[kMaxStoredName + 1] = {};
    in.read(name, length);
    if (in.eof()) return DAILY_NOT_FOUND;
    if (!in.good()) {
        CzelErrorManager::SetError(DAILY_READ_FAILED, "CCompletedTxInfoItem::FindTxInFile()");
        return DAILY_READ_FAILED;
    }
    const char* wanted = applicationName != nullptr ? applicationName : "";
    // The lengths must agree too, so a stored "abc" does not match a wanted "abcd"; a null name
    // matches a stored length of 0.
    const bool same = be::Get32(head) == static_cast<uint32_t>(identifier) &&
                      std::strlen(wanted) == length && std::memcmp(name, wanted, length) == 0;
    return same ? 0 : DAILY_NOT_FOUND;
}

long CCompletedTxInfoItem::FromFile(std::istream& in) {
    VIndexPosition = static_cast<TFilePosition>(in.tellg());
    unsigned char word[4] = {};
    in.read(reinterpret_cast<char*>(word), sizeof word);
    VFirstDataPosition = static_cast<TFilePosition>(be::Get32(word));
    return 0;
}
