// A finished transaction instance: the instance data plus its response
// time, the names that describe it, whether its instance record has been
// written and why it is recorded. Travels by value from the pipeline to
// aggregation, thresholds and event delivery.
#ifndef CCOMPLETED_TRANSACTION_H
#define CCOMPLETED_TRANSACTION_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "engine/model/CArmTransactionInstance.h"
#include "util/vakttime/CzelTimestamp.h"
#include "engine/model/TArmName.h"

class CRawTransaction;
class CStartedTransaction;

// A record's detail: absent, or a text held as a name (in place, or shared
// with the class it came from). Reads as the owning pointer it replaces.
class TRecordDetail {
public:
    TRecordDetail() = default;
    TRecordDetail(const TRecordDetail&) = default;
    TRecordDetail& operator=(const TRecordDetail&) = default;
    // A moved-from detail is absent.
    TRecordDetail(TRecordDetail&& o) noexcept : VText(std::move(o.VText)), VPresent(o.VPresent) { o.VPresent = false; }
    TRecordDetail& operator=(TRecordDetail&& o) noexcept {
        if (this != &o) {
            VText = std::move(o.VText);
            VPresent = o.VPresent;
            o.VPresent = false;
        }
        return *this;
    }
    explicit operator bool() const { return VPresent; }
    const char* get() const { return VPresent ? VText.get_name() : nullptr; }
    void reset() {
        VText = TArmName();
        VPresent = false;
    }
    void Set(const TArmName& text) {
        VText = text;
        VPresent = true;
    }

private:
    TArmName VText;
    bool VPresent = false;
};

typedef unsigned char TInstDataColl;

class CCompletedTransaction : public CArmTransactionInstance {
public:
    // Reasons for writing an instance record.
    static constexpr unsigned char kFastest = 1;
    static constexpr unsigned char kSlowest = 2;
    static constexpr unsigned char kViolated = 4;
    static constexpr unsigned char kAgentTrace = 8;
    static constexpr uint16_t kInstanceFormatVersion = 3;
    static constexpr long kWriteFailed = -302;

    CCompletedTransaction();
    explicit CCompletedTransaction(const CStartedTransaction& started);
    // The same, taking over what the started transaction owns (its
    // correlators, metric values and names) when it is removed next.
    explicit CCompletedTransaction(CStartedTransaction&& started);
    // What that constructor makes, made over this record (an object of the
    // queue's, used before): the record is written once, where it goes on.
    void TakeOver(CStartedTransaction&& started);
    // The ARM 2.0 transaction report: response time, no start.
    explicit CCompletedTransaction(const CRawTransaction& raw);
    CCompletedTransaction(const CCompletedTransaction& other);
    CCompletedTransaction& operator=(const CCompletedTransaction& other);
    CCompletedTransaction(CCompletedTransaction&& other) = default;
    CCompletedTransaction& operator=(CCompletedTransaction&& other) = default;
    ~CCompletedTransaction() override;

    // Fills the record from the started transaction; 0 or the registry's error.
    int32_t SetStartedTransaction(int32_t messageType, const CStartedTransaction& started,
                                  CzelTimestamp responseTime);

    bool operator==(const CCompletedTransaction& other) const;
    bool operator!=(const CCompletedTransaction& other) const { return !(*this == other); }

    bool MetricExists(uint16_t slot) const { return slot < 8 && (VMetricMask & SlotBit(slot)) != 0; }
    void wasWritten() { VWasWritten = true; }
    // A copy that is a record of its own (an aggregate's fastest or slowest)
    // is not written because its instance's record is.
    void notWritten() { VWasWritten = false; }
    bool get_VWasWritten() const { return VWasWritten; }
    void set_VTransType(unsigned char bits) { VTransType = static_cast<unsigned char>(VTransType | bits); }
    unsigned char get_VTransType() const { return VTransType; }

    const CzelTimestamp& get_VResponseTime() const { return VResponseTime; }
    const TArmName& get_VApplicationName() const { return VApplicationName; }
    void set_VApplicationName(const TArmName& name) { VApplicationName = name; }
    const TArmName& get_VTransactionName() const { return VTransactionName; }
    void set_VTransactionName(const TArmName& name) { VTransactionName = name; }
    // Null when the transaction has no detail.
    const char* get_VTransactionDetail() const { return VTransactionDetail.get(); }
    void set_VTransactionDetail(const char* detail);
    // The same, sharing the text of a long one.
    void set_VTransactionDetail(const TArmName& detail) { VTransactionDetail.Set(detail); }

    // The instance header, when the file is still empty; 0, -302 or the
    // metric meta data's error.
    int32_t InfoToFile(std::ostream& out, bool withMetrics) const;
    // The instance data record, once per record; 0 or -302.
    int32_t DataToFile(std::ostream& out, bool withMetrics);
    // The record for the engine's journal, and back; FromJournal is false
    // for bytes that do not read as a whole record.
    std::string ToJournal() const;
    // The same bytes appended to out (the journal's staging, without a copy).
    void AppendJournal(std::string& out) const;
    // Those bytes with each run of 1 to 255 zeros as a zero and its length.
    void AppendJournalPacked(std::string& out) const;
    bool FromJournal(const std::string& bytes);
    // The journal's number of the record, 0 when it is in none.
    uint64_t get_VJournalSeq() const { return VJournalSeq; }
    void set_VJournalSeq(uint64_t seq) { VJournalSeq = seq; }

    // The read-write forms write nothing and return -249.
    int32_t InfoToFile(std::fstream& out, bool withMetrics) const;
    int32_t DataToFile(std::fstream& out, bool withMetrics, TInstDataColl collection) const;

private:
    template <class Out>
    void EncodeJournal(Out& out) const;
    // The instance names from the ARM 2.0 registries.
    long TakeNames();
    // Those of a started ARM 2.0 transaction (ARM 4.0 has them already): 0
    // or the registry's error.
    int32_t StartedNames();
    // The definition of every slot with a type; the mask of the slots written.
    unsigned char WriteDefinitions(std::ostream& out, const arm_user_data101_t* meta) const;
    void WriteMetricValues(std::ostream& out, const char* name) const;

    CzelTimestamp VResponseTime;
    TArmName VApplicationName;
    TArmName VTransactionName;
    TRecordDetail VTransactionDetail;
    bool VWasWritten = false;
    unsigned char VTransType = 0;
    uint64_t VJournalSeq = 0;
};

#endif
