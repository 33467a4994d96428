/*
 * Encodes one transaction's record as the body that follows a chain header in the daily info file,
 * and decodes, searches and patches it there. The caller positions the stream at the body's start.
 * ToFile sets the layout: six words (24 bytes), four length-prefixed texts, the limits with their
 * timestamp and count, then the metrics. FromFile reads the fields in that same order, while
 * CheckFromFile and UpdateToFile rely on its fixed offsets, so a change to the layout must be made
 * in all four. Numbers and texts pass through the be:: helpers.
 */
#include "engine/data/CExtendedTransactionInfo.h"

#include <istream>
#include <ostream>
#include <string>

#include "engine/model/BigEndian.h"
#include "engine/data/CCollectionDataStorageInfo.h"
#include "engine/data/CCollectionInfo.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "engine/data/CTransactionInfo.h"
#include "util/debug/CzelErrorManager.h"
#include "engine/data/DailyFileCodes.h"

namespace {

// Longest texts the reader accepts, checked before memory is taken for them: a stored length of
// 128 for the user ID makes the record damaged.
constexpr uint16_t kMaxName = 127;
constexpr uint16_t kMaxTransactionName = 3619;
constexpr uint16_t kMaxMetricName = 47;
constexpr int kLimitsOffsetAfterTexts = 8;  // collection time and limit count

// Outcome of one field read: the stream ended (the body is read as far as
// the file goes), the record is damaged, or the field was read.
enum class Got { Field, End, Damaged };

Got ReadWord(std::istream& in, uint32_t& v) {
    if (be::Read32(in, v)) return Got::Field;
    return in.eof() ? Got::End : Got::Damaged;
}

// Reads a 16-bit length and that many bytes. A text cut off by the end of the file keeps what was
// there: length 10 with 4 bytes left gives those 4 bytes and End.
Got ReadText(std::istream& in, uint16_t max, std::string& out) {
    uint16_t n = 0;
    if (!be::Read16(in, n)) return in.eof() ? Got::End : Got::Damaged;
    if (n > max) return Got::Damaged;
    out.assign(n, '\0');
    if (n > 0 && !in.read(&out[0], n)) {
        out.resize(static_cast<size_t>(in.gcount()));
        return in.eof() ? Got::End : Got::Damaged;
    }
    return Got::Field;
}

}  // namespace

// Identity is the two key words alone; names, limits and metrics do not count. Two records without
// VInfo are equal, one with and one without are not.
bool CExtendedTransactionInfo::operator==(const CExtendedTransactionInfo& o) const {
    if (VInfo == nullptr || o.VInfo == nullptr) return VInfo == o.VInfo;
    return VInfo->VKey[0] == o.VInfo->VKey[0] && VInfo->VKey[1] == o.VInfo->VKey[1];
}

// A missing part is written as zeros or empty texts, never left out, so the fields after it stay
// where the readers look for them.
long CExtendedTransactionInfo::ToFile(std::ostream& out) const {
    const CTransactionInfo empty;
    const CTransactionInfo& info = VInfo ? *VInfo : empty;
    be::Write32(out, 0);
    be::Write32(out, static_cast<uint32_t>(info.GetRecord().GetDataPosition()));
    be::Write32(out, static_cast<uint32_t>(VSchedule ? VSchedule->VEndDate : 0));
    be::Write32(out, static_cast<uint32_t>(VStorage ? VStorage->VSumDataDetailLevel : 0));
    be::Write32(out, info.VKey[0]);
    be::Write32(out, info.VKey[1]);
    be::WriteText(out, VCollection ? VCollection->VName.get_name() : "");
    be::WriteText(out, info.VUserID.get_name());
    be::WriteText(out, info.VTransactionName.get_name());
    be::WriteText(out, info.VDetail);
    be::Write32(out, VCollection ? VCollection->VLimitsTimestamp.GetSeconds() : 0);
    be::Write32(out, CCollectionInfo::kLimits);
    for (int i = 0; i < CCollectionInfo::kLimits; ++i)
        be::Write32(out, static_cast<uint32_t>(VCollection ? VCollection->GetLimit(i) : 0));
    // Metrics vary in size: type 0 takes only its 4-byte word, while a used one with a 5-letter
    // name takes 4 + 2 + 5 = 11 bytes.
    be::Write32(out, CTransactionInfo::kMetrics);
    for (const TMetricMetaData& m : info.VMetrics) {
        be::Write32(out, m.type);
        if (m.type != 0) be::WriteText(out, m.name);
    }
    if (!out.good()) {
        CzelErrorManager::SetError(DAILY_ENCODE_FAILED, "CExtendedTransactionInfo::ToFile()");
        return DAILY_ENCODE_FAILED;
    }
    return 0;
}

// Returns 0 also when the file ends inside the body: the fields not reached keep their values. On
// damage, the fields read before it have already been stored in the record.
long CExtendedTransactionInfo::FromFile(std::iostream& in) {
    if (VInfo == nullptr) return DAILY_READ_FAILED;
    CTransactionRecordInfo& record = VInfo->GetRecord();
    // The body's start, past the chain header, is what later reads, writes and updates seek to.
    record.SetInfoPosition(static_cast<TFilePosition>(in.tellg()));
    Got got = Got::Field;
    uint32_t word = 0;
    // Each step runs only while the fields before it were read.
    auto word32 = [&](auto apply) {
        if (got == Got::Field && (got = ReadWord(in, word)) == Got::Field) apply(word);
    };
    auto text = [&](uint16_t max, auto apply) {
        std::string s;
        // End is let through so that a text cut short is still stored; got then stops the steps
        // after it.
        if (got == Got::Field && (got = ReadText(in, max, s)) != Got::Damaged) apply(s);
    };
    word32([](uint32_t) {});
    word32([&](uint32_t v) { record.SetDataPosition(static_cast<TFilePosition>(v)); });
    // The word is consumed even when the part is missing, or the next fields would be read from
    // the wrong place.
    word32([&](uint32_t v) { if (VSchedule) VSchedule->VEndDate = static_cast<int32_t>(v); });
    word32([&](uint32_t v) { if (VStorage) VStorage->VSumDataDetailLevel = static_cast<int32_t>(v); });
    word32([&](uint32_t v) { VInfo->VKey[0] = v; });
    word32([&](uint32_t v) { VInfo->VKey[1] = v; });
    text(kMaxName, [&](const std::string& s) { if (VCollection) VCollection->VName.set_name(s.c_str()); });
    text(kMaxName, [&](const std::string& s) { VInfo->VUserID.set_name(s.c_str()); });
    text(kMaxTransactionName, [&](const std::string& s) { VInfo->VTransactionName.set_name(s.c_str()); });
    text(kMaxName, [&](const std::string& s) { VInfo->SetDetail(s.c_str()); });
    word32([&](uint32_t v) { if (VCollection) VCollection->VLimitsTimestamp.SetSeconds(v); });
    // The stored count is skipped and kLimits words are read regardless, so changing kLimits makes
    // existing files unreadable. The metric count below is treated likewise.
    word32([](uint32_t) {});
    for (int i = 0; i < CCollectionInfo::kLimits; ++i)
        word32([&](uint32_t v) { if (VCollection) VCollection->SetLimit(i, static_cast<int32_t>(v)); });
    word32([](uint32_t) {});
    for (TMetricMetaData& m : VInfo->VMetrics) {
        // Clearing the entry first drops an old name and supplies the terminator that s.copy does
        // not write.
        word32([&](uint32_t v) { m = TMetricMetaData{}; m.type = v; });
        if (got == Got::Field && m.type != 0)
            text(kMaxMetricName, [&](const std::string& s) { s.copy(m.name, sizeof m.name - 1); });
    }
    if (got == Got::Damaged) {
        CzelErrorManager::SetError(DAILY_READ_FAILED, "CExtendedTransactionInfo::FromFile()");
        return DAILY_READ_FAILED;
    }
    return 0;
}

// Rewrites only the end date, detail level and limits, in place, so the record's size and its
// neighbours are untouched. The stored text lengths are walked before anything is written; if one
// cannot be read, the record stays as it was.
long CExtendedTransactionInfo::UpdateToFile(std::iostream& io) {
    const std::streamoff start = io.tellp();
    bool ok = start >= 0;
    std::streamoff limitsAt = start + 24;
    if (ok) {
        io.seekg(limitsAt);
        for (int i = 0; i < 4 && ok; ++i) {
            uint16_t n = 0;
            ok = be::Read16(io, n);
            // The lengths come from the file, not from memory, where the names may differ by now.
            // Lengths 3, 4, 5 and 0 give 24 + 5 + 6 + 7 + 2 = 44, and the limits start at 44 + 8 =
            // 52 from the body's start.
            limitsAt += 2 + n;
            io.seekg(limitsAt);
        }
        limitsAt += kLimitsOffsetAfterTexts;
    }
    if (ok) {
        io.seekp(start + 8);
        be::Write32(io, static_cast<uint32_t>(VSchedule ? VSchedule->VEndDate : 0));
        be::Write32(io, static_cast<uint32_t>(VStorage ? VStorage->VSumDataDetailLevel : 0));
        io.seekp(limitsAt);
        for (int i = 0; i < CCollectionInfo::kLimits; ++i)
            be::Write32(io, static_cast<uint32_t>(VCollection ? VCollection->GetLimit(i) : 0));
        ok = io.good();
    }
    if (!ok) {
        CzelErrorManager::SetError(DAILY_ENCODE_FAILED, "CExtendedTransactionInfo::UpdateToFile()");
        return DAILY_ENCODE_FAILED;
    }
    return 0;
}

// Reads just the fixed words and compares the keys at offsets 16 and 20. A body shorter than 24
// bytes counts as not found, which lets a chain search end quietly at the end of the file.
long CExtendedTransactionInfo::CheckFromFile(std::istream& in) const {
    unsigned char head[24];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (in.eof()) return DAILY_NOT_FOUND;
    if (!in.good()) {
        CzelErrorManager::SetError(DAILY_READ_FAILED, "CExtendedTransactionInfo::CheckFromFile()");
        return DAILY_READ_FAILED;
    }
    if (VInfo == nullptr) return DAILY_NOT_FOUND;
    return be::Get32(head + 16) == VInfo->VKey[0] && be::Get32(head + 20) == VInfo->VKey[1] ? 0 : DAILY_NOT_FOUND;
}

// Any missing part on either side asks for an update, since there is nothing to compare. The end
// date, detail level and limits compared here are the fields UpdateToFile rewrites; a changed name
// or metric goes unnoticed.
bool CExtendedTransactionInfo::NeedUpdate(const CExtendedTransactionInfo& stored) const {
    if (!VSchedule || !VStorage || !VCollection || !stored.VSchedule || !stored.VStorage || !stored.VCollection)
        return true;
    if (VSchedule->VEndDate != stored.VSchedule->VEndDate) return true;
    // As the stored form has it: equal summary flags ask for an update.
    if (VStorage->VSumDataToDb == stored.VStorage->VSumDataToDb) return true;
    if (VStorage->VSumDataDetailLevel != stored.VStorage->VSumDataDetailLevel) return true;
    for (int i = 0; i < CCollectionInfo::kLimits; ++i)
        if (VCollection->GetLimit(i) != stored.VCollection->GetLimit(i)) return true;
    return false;
}
