/*
 * Tests and reads Java arrays, clearing an exception raised by a read and returning a code for it,
 * so that the next JNI call does not start with one pending. TextOf has two paths: it hands out
 * pinned elements when the bytes already end as required, and otherwise a zeroed copy. Either way
 * the scratch owns the memory.
 */
#include "respjava4/JavaArrays.h"

#include <cstring>
#include <mutex>

#include "respjava4/Arm4JavaCodes.h"
#include "respjava4/CJniCallScratch.h"

namespace arm4java {

namespace {

// The order must match EShape, whose value is the index into this table and into the cached
// classes.
constexpr const char* kClassNames[] = {"[Ljava/lang/Object;", "[B", "[S", "[I", "[J", "[F", "[Z"};
constexpr size_t kShapes = sizeof kClassNames / sizeof kClassNames[0];

// Global references made once per process (one VM per process).
jclass ShapeClass(JNIEnv* env, EShape shape)
{
    static jclass classes[kShapes] = {};
    static std::once_flag once;
    // Threads that arrive together wait here until the table is filled. A class that was not found
    // stays null, and IsA then answers false for that shape.
    std::call_once(once, [env]() {
        for (size_t i = 0; i < kShapes; ++i) {
            jclass local = env->FindClass(kClassNames[i]);
            if (local == nullptr) {
                env->ExceptionClear();
                continue;
            }
            classes[i] = static_cast<jclass>(env->NewGlobalRef(local));
            env->DeleteLocalRef(local);
        }
    });
    return classes[static_cast<size_t>(shape)];
}

}  // namespace

bool IsA(JNIEnv* env, jobject obj, EShape shape)
{
    if (obj == nullptr) {
        return false;
    }
    jclass cls = ShapeClass(env, shape);
    return cls != nullptr && env->IsInstanceOf(obj, cls) == JNI_TRUE;
}

int ClearException(JNIEnv* env)
{
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionClear();
        return 1;
    }
    return 0;
}

int ReadElement(JNIEnv* env, jobjectArray array, jsize i, jobject& out)
{
    out = nullptr;
    // Only a bad index or a raised read fails; a null element returns 0 with out null.
    if (i < 0 || i >= env->GetArrayLength(array)) {
        return kJniFailed;
    }
    out = env->GetObjectArrayElement(array, i);
    if (ClearException(env) != 0) {
        out = nullptr;
        return kJniFailed;
    }
    return 0;
}

int TextOf(CJniCallScratch& scratch, jbyteArray array, bool pin, bool emptyIsNull, bool ownsRef,
           const char*& out)
{
    out = nullptr;
    if (array == nullptr) {
        return 0;
    }
    JNIEnv* env = scratch.Env();
    const jsize n = env->GetArrayLength(array);
    if (n == 0 && emptyIsNull) {
        if (ownsRef) {
            env->DeleteLocalRef(array);
        }
        return 0;
    }
    // A UTF-16 text is read in pairs of bytes from its start: its zero pair
    // must be at an even offset, or the reader runs past an odd-length array.
    const bool even = n % 2 == 0;
    if (pin && n >= 2) {
        jbyte* elements = scratch.Pin(array, ownsRef);
        if (elements == nullptr) {
            return kJniFailed;
        }
        // Bytes 61 00 00 end in two zeros, but the pair starts at offset 1, so the odd length
        // sends them to the copy.
        if (even && elements[n - 1] == 0 && elements[n - 2] == 0) {
            out = reinterpret_cast<const char*>(elements);
            return 0;
        }
        // Not terminated: the pinned elements stay with the scratch.
        ownsRef = false;
    }
    // Three bytes get a block of six, where offsets 4 and 5 form the even zero pair. Four bytes
    // also get six, with the pair at 4.
    char* copy = scratch.AllocateArray<char>(static_cast<size_t>(n) + (even ? 2 : 3));
    int rc = 0;
    if (copy == nullptr) {
        rc = kNoMemory;
    } else {
        env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(copy));
        if (ClearException(env) != 0) {
            rc = kJniFailed;
        } else {
            out = copy;  // the zero bytes come with the zeroed block
        }
    }
    // After a successful pin ownsRef is false here, because the scratch deletes the reference
    // itself.
    if (ownsRef) {
        env->DeleteLocalRef(array);
    }
    return rc;
}

int ReadId(JNIEnv* env, jbyteArray array, void* id16, bool& absent)
{
    // Null also returns 0, so the caller must look at absent before using id16.
    absent = array == nullptr;
    if (absent) {
        return 0;
    }
    if (env->GetArrayLength(array) != 16) {
        return kBadArgument;
    }
    env->GetByteArrayRegion(array, 0, 16, static_cast<jbyte*>(id16));
    return ClearException(env) != 0 ? kJniFailed : 0;
}

}  // namespace arm4java
