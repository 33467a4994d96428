// What the completed-transaction reader asks of the edge policies and the
// thresholds, behind one seam: the engine's managers by default, a test's
// own answers when it installs them.
#ifndef CREADER_POLICIES_H
#define CREADER_POLICIES_H

class CCompletedTransaction;

struct TEdgeVerdict {
    bool found = false;      // the edge policy exists
    bool discovery = false;  // it is in discovery mode
    unsigned char violation = 0;
};

struct TThresholdVerdict {
    bool found = false;
    long patternID = -1;  // the threshold's pattern ID, -1 without a pattern
    unsigned char violation = 0;
};

class CReaderPolicies {
public:
    virtual ~CReaderPolicies() = default;
    // Finds the edge policy and, unless it is in discovery mode, hands it the
    // transaction.
    virtual TEdgeVerdict EvaluateEdge(CCompletedTransaction& record, long policyID);
    // Finds the threshold of the pattern and evaluates the transaction.
    virtual TThresholdVerdict EvaluateThreshold(CCompletedTransaction& record, long patternID);

    // The installed answers, or the engine's managers.
    static CReaderPolicies& Get();
    // Null restores the engine's managers; the caller keeps ownership.
    static void Set(CReaderPolicies* policies);
};

#endif
