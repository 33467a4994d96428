// The part of the Win32 API that the Windows forms of the client libraries
// and the Windows tools call. On Windows it is the system's own; elsewhere
// it is our in-process stand-in: named kernel objects live in one table of
// the process, and Win32Testing.h lets tests look at them and make calls fail.
#ifndef WIN32_API_H
#define WIN32_API_H

#ifdef _WIN32
#include <windows.h>
#else

#include <cstddef>
#include <cstdint>

#define WINAPI
#define TRUE 1
#define FALSE 0

// The handle types are all void*, so the compiler does not notice a service handle passed to
// CloseHandle or an HLOCAL passed to FreeSid.
typedef void* HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE SC_HANDLE;
typedef HANDLE HLOCAL;
typedef uint32_t DWORD;
typedef int BOOL;
// Fixed at 32 bits as on Windows; a plain long has 64 bits on many other platforms.
typedef int32_t LONG;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef size_t SIZE_T;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef void* PSID;

// This is -1, not null. The create and open calls for mutexes, semaphores, events and mappings
// report failure with null, so a check against this value would miss it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
// The wait did get the mutex, but its last owner ended without releasing it, so the data it guards
// may be half changed and it still has to be released.
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Access rights.
#define SYNCHRONIZE 0x00100000u
#define WRITE_DAC 0x00040000u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
// Access bits have a meaning only for their kind of object: 0x0002 is also EVENT_MODIFY_STATE and
// FILE_MAP_WRITE.
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#define PAGE_READWRITE 0x04u

// System error codes.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
// Creating a named object that exists still returns a valid handle; only GetLastError tells the
// two cases apart, so read it before another call changes it.
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_INVALID_ADDRESS 487L

// Library entry reasons.
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

// ---- security ----------------------------------------------------------

#define SECURITY_DESCRIPTOR_REVISION 1u
#define ACL_REVISION 2u
#define ACCESS_ALLOWED_ACE_TYPE 0u
#define SECURITY_WORLD_RID 0u
// A braced list, usable only to initialise a SID_IDENTIFIER_AUTHORITY.
#define SECURITY_WORLD_SID_AUTHORITY {0, 0, 0, 0, 0, 1}

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;

// Only the header: the entries follow it in the same buffer, and AclSize, a 16-bit field, covers
// both.
struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
typedef ACL* PACL;

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};

// SidStart is the first four bytes of a SID that runs on past the struct. A list with one entry
// for a 12-byte SID therefore needs 8 for the ACL, 12 for this struct less 4 for SidStart, and 12
// for the SID: 28 bytes.
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    DWORD Mask;
    DWORD SidStart;
};

struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BOOL DaclPresent;
    PACL Dacl;
};
typedef SECURITY_DESCRIPTOR* PSECURITY_DESCRIPTOR;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// The descriptor keeps the acl pointer, so the list must live as long as the descriptor is used. A
// present but null list lets everyone in, while an empty one lets nobody in.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted);
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
// The SID made here is released with FreeSid; count tells how many of s0 to s7 are used.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid);
DWORD GetLengthSid(PSID sid);
PSID FreeSid(PSID sid);

// ---- kernel objects ----------------------------------------------------

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
// Only the owning thread may release, once for each wait that got the mutex.
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
// All or nothing: with a maximum of 3 and a count of 2, releasing 2 fails and the count stays 2.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous);

// A manual-reset event stays signalled until ResetEvent; otherwise one released waiter resets it.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// The size is split into two 32-bit halves: 4096 bytes are sizeHigh 0 and sizeLow 4096.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID address);

struct MEMORY_BASIC_INFORMATION {
    LPVOID BaseAddress;
    LPVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
// Only views of mappings are known: RegionSize is what lies behind address.
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);

// A wait can change the object: it takes ownership of a mutex and lowers a semaphore's count by
// one. With 0 milliseconds it only tries and returns at once.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);

// ---- threads, processes, errors ----------------------------------------

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// Failure is TLS_OUT_OF_INDEXES, since 0 can be a valid index.
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
// Null can mean a failure or simply that this thread has stored nothing yet.
LPVOID TlsGetValue(DWORD index);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
DWORD GetLastError();
void SetLastError(DWORD error);
void Sleep(DWORD milliseconds);
// The size goes in as the buffer's capacity and comes back as the length used, the terminating
// null included.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
int _putenv(const char* entry);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
// The sublanguage sits above the ten bits of the primary language: MAKELANGID(0, 1) is 0x0400.
#define MAKELANGID(primary, sub) (static_cast<WORD>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary)))

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really an LPSTR* that
// receives text to be freed with LocalFree.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);
HLOCAL LocalFree(HLOCAL memory);

// ---- service control manager -------------------------------------------

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
// Both service process types together: 0x10 | 0x20.
#define SERVICE_WIN32 0x00000030u
#define SERVICE_STATE_ALL 0x00000003u

#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

enum SC_ENUM_TYPE { SC_ENUM_PROCESS_INFO = 0 };

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};

// The two names point into the buffer filled by EnumServicesStatusExA, so copy them before that
// buffer is freed or reused.
struct ENUM_SERVICE_STATUS_PROCESSA {
    LPSTR lpServiceName;
    LPSTR lpDisplayName;
    SERVICE_STATUS_PROCESS ServiceStatusProcess;
};
typedef ENUM_SERVICE_STATUS_PROCESSA* LPENUM_SERVICE_STATUS_PROCESSA;

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
// A buffer that is too small fails with ERROR_MORE_DATA and sets needed to the bytes still
// missing; resume carries the position to the next call and must be 0 on the first.
BOOL EnumServicesStatusExA(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state, LPBYTE buffer,
                           DWORD size, LPDWORD needed, LPDWORD returned, LPDWORD resume, LPCSTR group);
BOOL CloseServiceHandle(SC_HANDLE handle);

#endif  // _WIN32

#endif
