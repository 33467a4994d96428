// The frame every ARM 4.0 Java native follows: its result, the scratch that
// gives back what the call obtained, the Object[] of sub-buffer forms and
// the list of the sub-buffers built from it.
#ifndef CARM4_NATIVE_FRAME_H
#define CARM4_NATIVE_FRAME_H

#include <jni.h>

#include "respjava4/Arm4JavaCodes.h"
#include "respjava4/CJniCallScratch.h"
#include "arm4.h"

class CArm4NativeFrame {
public:
    static constexpr int kMaxElements = 6;

    explicit CArm4NativeFrame(JNIEnv* env) : VEnv(env), VScratch(env) {}

    JNIEnv* Env() const { return VEnv; }
    CJniCallScratch& Scratch() { return VScratch; }
    int rc = arm4java::kNothingDone;

    // A 16-byte ID argument (null allowed when optional): false ends the
    // native with rc set. id is null when the array was.
    bool Id(jbyteArray array, arm_id_t& storage, const arm_id_t*& id);
    // A text argument: null for a null array, else terminated.
    bool Text(jbyteArray array, const arm_char_t*& text);
    // An input correlator at an offset of its array; null for a null array.
    bool Correlator(jbyteArray array, jint offset, arm_correlator_t& storage, const arm_correlator_t*& corr);
    // An output array that must be there with at least minLength elements.
    bool Required(jarray array, jsize minLength);

    // An output correlator array of at least 512 bytes, read into storage so
    // that what the call does not write stays as the caller had it.
    bool OutputCorrelator(jbyteArray array, arm_correlator_t& storage);
    // Element i of the sub-buffer array as a required long[] of at least
    // one element.
    bool OutputHandle(int i, jlongArray& handle);

    // Reads up to count elements of the sub-buffer array (null: none). A
    // shorter array sets rc to kJniFailed; the elements not read stay null.
    void ReadElements(jobjectArray array, int count);
    jobject Element(int i) const { return VElements[i]; }

    // The result of a builder: a built sub-buffer joins the list; false when
    // the builder's failure ends the native (rc set).
    bool Add(int built, void* subbuffer);
    const arm_buffer4_t* Buffer();

    // Writes after the ARM call; a Java exception there sets kJniFailed.
    void WriteId(jbyteArray array, const arm_id_t& id);
    void WriteLong(jlongArray array, jlong value);
    void WriteBytes(jbyteArray array, const void* bytes, jsize length);

private:
    JNIEnv* VEnv;
    CJniCallScratch VScratch;
    jobject VElements[kMaxElements] = {};
    arm_subbuffer_t* VList[kMaxElements] = {};
    arm_buffer4_t VBuffer{0, nullptr};
};

#endif
