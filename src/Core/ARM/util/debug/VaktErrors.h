// Return codes shared by every subsystem. 0 is success, failures are negative.
#ifndef VAKT_ERRORS_H
#define VAKT_ERRORS_H

// The log directory helpers such as fileExists and readFile return 1 for success, so their results
// must not be compared with this.
inline constexpr long VAKT_OK = 0;

// General.
inline constexpr long VAKT_NO_MEMORY = -1;
inline constexpr long VAKT_NOT_SUPPORTED = -2;
// CzelErrorStack stores a code as int32_t, so a value added here must fit 32 bits to come back
// unchanged from GetErrorCode.
inline constexpr long VAKT_GENERIC_ERROR = -249;

// Data-model ID values.
inline constexpr long VAKT_IDNOTVALID = -2733;
inline constexpr long VAKT_ANYCLASSID = -2734;
inline constexpr long VAKT_ANYAPPID = -2735;

// Threads and the thread library.
inline constexpr long ZEL_THREAD_ALREADY_INITIALIZED = -101;
// Thread codes run from -101 to -116, mutex codes from -120 to -124, event codes from -130 to -134
// and error manager codes from -200 to -205. A caller sees just the number, so a new code needs a
// value that is unused in the whole header.
inline constexpr long ZEL_THREAD_LIB_INIT_FAILED = -102;
inline constexpr long ZEL_THREAD_KEY_CREATE_FAILED = -103;
inline constexpr long ZEL_THREAD_KEY_INVALID = -104;
inline constexpr long ZEL_THREAD_KEY_SET_FAILED = -105;
inline constexpr long ZEL_THREAD_BAD_STATE = -106;
inline constexpr long ZEL_THREAD_JOIN_DEADLOCK = -109;
inline constexpr long ZEL_THREAD_JOIN_FAILED = -110;
inline constexpr long ZEL_THREAD_NOT_OWN_THREAD = -111;
inline constexpr long ZEL_THREAD_NO_NAME = -114;
inline constexpr long ZEL_THREAD_PRIORITY_NOT_SET = -115;
inline constexpr long ZEL_THREAD_KEY_GET_FAILED = -116;

// Mutexes.
inline constexpr long ZEL_MUTEX_NOT_INITIALIZED = -120;
inline constexpr long ZEL_MUTEX_LOCK_FAILED = -122;
inline constexpr long ZEL_MUTEX_UNLOCK_FAILED = -123;
inline constexpr long ZEL_MUTEX_BUSY = -124;

// Events.
inline constexpr long ZEL_EVENT_NOT_INITIALIZED = -130;
inline constexpr long ZEL_EVENT_TIMEOUT = -132;
inline constexpr long ZEL_EVENT_WAIT_FAILED = -133;
inline constexpr long ZEL_EVENT_WAKE_FAILED = -134;

// Error manager.
inline constexpr long ZEL_ERR_THREAD_HAS_STACK = -200;
inline constexpr long ZEL_ERR_KEY_STORE_FAILED = -201;
// CzelErrorStack::AddFunction returns this after storing the new label, so the newest entry is
// present and just the oldest is gone.
inline constexpr long ZEL_ERR_STACK_WRAPPED = -202;
inline constexpr long ZEL_ERR_NO_STACK = -203;
inline constexpr long ZEL_ERR_NOT_READY = -204;
inline constexpr long ZEL_ERR_KEY_CLEAR_FAILED = -205;

// 64-bit values and metric values written to a stream.
inline constexpr long ZEL_STREAM_WRITE_FAILED = -3009;

#endif
