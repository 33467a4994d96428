/*
 * Holds a bounded trail of labels in a circular array. VFirst marks the oldest and VLast the
 * newest, both inclusive, so the ring is never empty. SetErrorCode starts a new trail and
 * AddFunction extends it, while GetStackDump walks it through the same VCursor as the two
 * iteration methods and so disturbs a walk in progress.
 */
#include "util/debug/CzelErrorStack.h"

#include <cstring>

#include "util/debug/VaktErrors.h"

namespace {
const char kNoError[] = "Error code not set.";
const char kNullLabel[] = "(null)";

// A null label would end iteration early and break the dump.
const char* Label(const char* label) { return label != nullptr ? label : kNullLabel; }
}

CzelErrorStack::CzelErrorStack() : VFirst(0), VLast(0), VLabels{}, VErrorCode(0), VCursor(0) {
    VLabels[0] = kNoError;
}

void CzelErrorStack::SetErrorCode(long code, const char* label) {
    VErrorCode = static_cast<int32_t>(code);
    // Restarts at the newest slot, not at 0; older pointers stay in the array but fall outside
    // VFirst..VLast.
    VFirst = VLast;
    VLabels[VFirst] = Label(label);
    VCursor = VFirst;
}

long CzelErrorStack::AddFunction(const char* label) {
    const int32_t next = (VLast + 1) % kRingSize;
    long rc = 0;
    // Full ring: with VFirst 0 and VLast 49, next is 0, so VFirst becomes 1.
    if (next == VFirst) {
        VFirst = (VFirst + 1) % kRingSize;
        rc = ZEL_ERR_STACK_WRAPPED;
    }
    VLast = next;
    VLabels[VLast] = Label(label);
    return rc;
}

long CzelErrorStack::GetErrorCode() const { return VErrorCode; }

void CzelErrorStack::GetStackDump(char* buffer, int size) {
    if (buffer == nullptr) return;
    if (size <= 0) return;
    buffer[0] = '\0';
    size_t position = 0;
    for (const char* label = GetFirstFunction(); label != nullptr; label = GetNextFunction()) {
        const size_t end = position + std::strlen(label) + 1;
        // "ab" at position 0 gives end 3, so size must be at least 4.
        if (end >= static_cast<size_t>(size)) break;
        std::memcpy(buffer + position, label, end - 1 - position);
        buffer[end - 1] = '\n';
        buffer[end] = '\0';
        position = end;
    }
}

const char* CzelErrorStack::GetFirstFunction() {
    VCursor = VFirst;
    return VLabels[VCursor];
}

const char* CzelErrorStack::GetNextFunction() {
    if (VCursor == VLast) {
        VCursor = VFirst;
        return nullptr;
    }
    VCursor = (VCursor + 1) % kRingSize;
    return VLabels[VCursor];
}

int CzelErrorStack::GetStackSize() const {
    // Wrapped: VFirst 1 and VLast 0 give 50.
    return VLast >= VFirst ? VLast - VFirst + 1 : VLast - VFirst + kRingSize + 1;
}
