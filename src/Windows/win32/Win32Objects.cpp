// Named kernel objects of the stand-in layer: mutexes, semaphores, events and
// file mappings in one table of the process. A named object lives while a
// handle or a view holds it, as on Windows. One lock guards the table and
// every object's state; waits sleep on one condition variable.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Windows/win32/Win32Security.h"
#include "Windows/win32/Win32Testing.h"

namespace {

enum class TKind { Mutex, Semaphore, Event, Mapping };

struct TObject {
    TKind kind;
    std::string name;
    // Checked by OpenNamed against the access asked for. It is fixed when the object is made; a
    // later Create of the same name does not change it.
    DWORD everyoneRights = 0;
    // Counts entries in the handle table, not views. Forget needs it at zero before the name may
    // go.
    int handles = 0;
    // Mutex.
    DWORD owner = 0;
    // Zero means the mutex is free; owner has a meaning only while this is above zero.
    unsigned recursion = 0;
    // Semaphore.
    LONG count = 0;
    LONG maximum = 0;
    // Event.
    bool manualReset = false;
    bool signalled = false;
    // Mapping.
    std::vector<uint64_t> memory;
    // The size in bytes as asked for. The memory is rounded up to whole 8-byte words, so limits
    // must be checked against this field and not against the vector.
    size_t size = 0;
};

struct THandle {
    std::shared_ptr<TObject> object;
    DWORD access;
};

struct TTable {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uintptr_t, THandle> handles;
    // Weak, so a name alone never keeps an object alive. An entry may have expired, and every
    // lookup has to allow for that.
    std::map<std::string, std::weak_ptr<TObject>> names;
    // Every view of a mapping starts at its memory: one entry per view.
    std::multimap<const void*, std::shared_ptr<TObject>> views;
    std::vector<TWin32Creation> creations;
    // Grows by 4 with each handle (0x100, 0x104, 0x108) and is never set back, so a closed
    // handle's value is not given to a new object. Starting above zero keeps handles distinct from
    // the null that reports failure.
    uintptr_t next = 0x100;
};

TTable& Table()
{
    static TTable* table = new TTable;
    return *table;
}

// The caller holds the table lock.
HANDLE AddHandle(TTable& t, const std::shared_ptr<TObject>& object, DWORD access)
{
    const uintptr_t value = t.next;
    t.next += 4;
    t.handles[value] = THandle{object, access};
    ++object->handles;
    return reinterpret_cast<HANDLE>(value);
}

THandle* FindHandle(TTable& t, HANDLE h)
{
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(h));
    return it == t.handles.end() ? nullptr : &it->second;
}

// A name goes with the last handle and view of its object.
void Forget(TTable& t, const std::shared_ptr<TObject>& object)
{
    // A view holds the object just as a handle does, so the name stays while one is left, even
    // with no open handle.
    for (const auto& v : t.views) {
        if (v.second == object) {
            return;
        }
    }
    if (object->handles == 0 && !object->name.empty()) {
        auto it = t.names.find(object->name);
        // The entry is erased only if it still leads to this very object; another object now using
        // the name keeps its entry.
        if (it != t.names.end() && it->second.lock() == object) {
            t.names.erase(it);
        }
    }
}

// Create: a new object, or a handle to the existing one of that name.
HANDLE CreateNamed(TKind kind, LPSECURITY_ATTRIBUTES attributes, LPCSTR name,
                   void (*init)(TObject&, const void*), const void* arg)
{
    // The lookup and the insertion happen under one hold of the lock, so two threads creating the
    // same name cannot both make an object.
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (name != nullptr && name[0] != '\0') {
        auto it = t.names.find(name);
        if (it != t.names.end()) {
            std::shared_ptr<TObject> existing = it->second.lock();
            if (existing) {
                // Names are shared by all kinds: a semaphore cannot be created under the name of a
                // live mutex.
                if (existing->kind != kind) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                // The existing object stays as it is: init does not run and the attributes are
                // ignored. The handle gets every access bit, without the rights check that
                // OpenNamed makes.
                HANDLE h = AddHandle(t, existing, 0xFFFFFFFFu);
                // The call succeeds, and this code is how the caller learns that it did not make
                // the object. It is set last so that nothing in between replaces it.
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
        }
    }
    auto object = std::make_shared<TObject>();
    object->kind = kind;
    object->name = name != nullptr ? name : "";
    object->everyoneRights = win32EveryoneRights(attributes);
    init(*object, arg);
    if (!object->name.empty()) {
        t.names[object->name] = object;
        // Only new, named objects reach the log. Unnamed ones and second Create calls leave no
        // trace there.
        t.creations.push_back({object->name, object->everyoneRights});
    }
    HANDLE h = AddHandle(t, object, 0xFFFFFFFFu);
    SetLastError(ERROR_SUCCESS);
    return h;
}

HANDLE OpenNamed(TKind kind, DWORD access, LPCSTR name)
{
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = t.names.find(name);
    std::shared_ptr<TObject> object = it == t.names.end() ? nullptr : it->second.lock();
    if (!object) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (object->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Every requested bit must be granted. With everyoneRights 0x3 and access 0x5, 0x5 & ~0x3
    // leaves 0x4, so the open is refused as a whole rather than given fewer rights.
    if ((access & ~object->everyoneRights) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE h = AddHandle(t, object, access);
    SetLastError(ERROR_SUCCESS);
    return h;
}

// The object behind h when it is of kind and the handle has the rights.
TObject* Use(TTable& t, HANDLE h, TKind kind, DWORD rights)
{
    THandle* handle = FindHandle(t, h);
    if (handle == nullptr || handle->object->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((handle->access & rights) != rights) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A plain pointer, kept valid by the handle's entry in the table. The caller must hold the
    // table lock for as long as it uses the pointer.
    return handle->object.get();
}

// Takes the table lock itself, and std::mutex is not recursive, so callers must call it before
// they lock the table. An unknown handle gives an empty name, which no fault with a name filter
// matches. The pointer is good until the same thread calls this again.
const char* NameOf(HANDLE h)
{
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    THandle* handle = FindHandle(t, h);
    // The name's storage lives in the table; a copy keeps it valid after unlock.
    static thread_local std::string name;
    name = handle != nullptr ? handle->object->name : "";
    return name.c_str();
}

bool ThreadAlive(DWORD tid)
{
    // Signal 0 delivers nothing and only checks that the thread exists in this process. Only ESRCH
    // counts as dead; after another error the thread is taken to be alive.
    return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(tid), 0) == 0 || errno != ESRCH;
}

// Tries to take the object for the calling thread; the table lock is held.
// Returns WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT (not available).
DWORD TryTake(TObject& o)
{
    switch (o.kind) {
    case TKind::Mutex: {
        const DWORD self = GetCurrentThreadId();
        // The owner may take the mutex again without blocking. Each take adds one level, so two
        // waits need two ReleaseMutex calls before another thread gets in.
        if (o.recursion == 0 || o.owner == self) {
            o.owner = self;
            ++o.recursion;
            return WAIT_OBJECT_0;
        }
        // The dead owner's depth is dropped and the count starts at 1. The caller owns the mutex
        // after WAIT_ABANDONED just as after WAIT_OBJECT_0 and has to release it.
        if (!ThreadAlive(o.owner)) {
            o.owner = self;
            o.recursion = 1;
            return WAIT_ABANDONED;
        }
        return WAIT_TIMEOUT;
    }
    case TKind::Semaphore:
        if (o.count > 0) {
            --o.count;
            return WAIT_OBJECT_0;
        }
        return WAIT_TIMEOUT;
    case TKind::Event:
        if (o.signalled) {
            // An auto-reset event lets one wait through per signal, because taking it clears it. A
            // manual-reset event stays set for all waits until ResetEvent.
            if (!o.manualReset) {
                o.signalled = false;
            }
            return WAIT_OBJECT_0;
        }
        return WAIT_TIMEOUT;
    // WaitForSingleObject turns mappings away before it gets here.
    case TKind::Mapping:
        break;
    }
    return WAIT_FAILED;
}

void InitMutex(TObject& o, const void* arg)
{
    // Runs only for a new object, so a caller that asks for initial ownership but gets
    // ERROR_ALREADY_EXISTS does not own the mutex and must wait for it.
    if (*static_cast<const BOOL*>(arg)) {
        o.owner = GetCurrentThreadId();
        o.recursion = 1;
    }
}

struct TSemaphoreArgs {
    LONG initial;
    LONG maximum;
};

void InitSemaphore(TObject& o, const void* arg)
{
    const auto* a = static_cast<const TSemaphoreArgs*>(arg);
    o.count = a->initial;
    o.maximum = a->maximum;
}

struct TEventArgs {
    BOOL manualReset;
    BOOL initialState;
};

void InitEvent(TObject& o, const void* arg)
{
    const auto* a = static_cast<const TEventArgs*>(arg);
    o.manualReset = a->manualReset != 0;
    o.signalled = a->initialState != 0;
}

void InitMapping(TObject& o, const void* arg)
{
    o.size = *static_cast<const size_t*>(arg);
    // Rounds up to whole words and fills them with zeros: 100 bytes give (100 + 7) / 8 = 13 words,
    // or 104 bytes. The vector is not resized afterwards, which keeps the address handed out by
    // MapViewOfFile valid.
    o.memory.assign((o.size + 7) / 8, 0);
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    // Faults are tried before anything else, so an injected failure leaves no object, handle or
    // log entry behind.
    if (Win32TakeFault(Win32Call::CreateMutex, name)) {
        return nullptr;
    }
    return CreateNamed(TKind::Mutex, attributes, name, InitMutex, &initialOwner);
}

HANDLE OpenMutexA(DWORD access, BOOL, LPCSTR name)
{
    if (Win32TakeFault(Win32Call::OpenMutex, name)) {
        return nullptr;
    }
    return OpenNamed(TKind::Mutex, access, name);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    // NameOf locks and unlocks the table before the fault list is locked, so the two locks are
    // never held together here.
    if (Win32TakeFault(Win32Call::ReleaseMutex, NameOf(mutex))) {
        return FALSE;
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    TObject* o = Use(t, mutex, TKind::Mutex, SYNCHRONIZE);
    if (o == nullptr) {
        return FALSE;
    }
    // A free mutex is refused too, so one release too many reports ERROR_NOT_OWNER and cannot take
    // recursion below zero.
    if (o->recursion == 0 || o->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--o->recursion == 0) {
        o->owner = 0;
        // Waiters of all objects share one condition variable. Waking only one could pick a thread
        // that waits for something else, so all are woken and each tries its own object again.
        t.changed.notify_all();
    }
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCSTR name)
{
    if (Win32TakeFault(Win32Call::CreateSemaphore, name)) {
        return nullptr;
    }
    // Checked before the name is looked up, so the counts must be valid even when the semaphore
    // already exists and they go unused.
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const TSemaphoreArgs args{initial, maximum};
    return CreateNamed(TKind::Semaphore, attributes, name, InitSemaphore, &args);
}

HANDLE OpenSemaphoreA(DWORD access, BOOL, LPCSTR name)
{
    if (Win32TakeFault(Win32Call::OpenSemaphore, name)) {
        return nullptr;
    }
    return OpenNamed(TKind::Semaphore, access, name);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous)
{
    if (Win32TakeFault(Win32Call::ReleaseSemaphore, NameOf(semaphore))) {
        return FALSE;
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    TObject* o = Use(t, semaphore, TKind::Semaphore, SEMAPHORE_MODIFY_STATE);
    if (o == nullptr) {
        return FALSE;
    }
    if (count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The subtraction cannot overflow, while o->count + count could. With maximum 10 and count 8,
    // releasing 3 exceeds the 2 places left; the whole release is refused and the count stays 8.
    if (count > o->maximum - o->count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previous != nullptr) {
        *previous = o->count;
    }
    o->count += count;
    t.changed.notify_all();
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (Win32TakeFault(Win32Call::CreateEvent, name)) {
        return nullptr;
    }
    const TEventArgs args{manualReset, initialState};
    return CreateNamed(TKind::Event, attributes, name, InitEvent, &args);
}

HANDLE OpenEventA(DWORD access, BOOL, LPCSTR name)
{
    if (Win32TakeFault(Win32Call::OpenEvent, name)) {
        return nullptr;
    }
    return OpenNamed(TKind::Event, access, name);
}

BOOL SetEvent(HANDLE event)
{
    if (Win32TakeFault(Win32Call::SetEvent, NameOf(event))) {
        return FALSE;
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    TObject* o = Use(t, event, TKind::Event, EVENT_MODIFY_STATE);
    if (o == nullptr) {
        return FALSE;
    }
    o->signalled = true;
    // All waiters wake, but with an auto-reset event the first to get the table lock clears the
    // signal and the others go back to sleep.
    t.changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    TObject* o = Use(t, event, TKind::Event, EVENT_MODIFY_STATE);
    if (o == nullptr) {
        return FALSE;
    }
    // Nothing is notified, since no wait can succeed because an event was cleared.
    o->signalled = false;
    return TRUE;
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name)
{
    if (Win32TakeFault(Win32Call::CreateFileMapping, name)) {
        return nullptr;
    }
    // Only mappings backed by the paging file, read and write, are needed.
    const size_t size = (static_cast<size_t>(sizeHigh) << 32) | sizeLow;
    // The two halves form one 64-bit size: sizeHigh 1 with sizeLow 0 is 4 GiB. A size of zero is
    // refused, so a mapping has at least one word of memory and a view address that is not null.
    if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed(TKind::Mapping, attributes, name, InitMapping, &size);
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name)
{
    if (Win32TakeFault(Win32Call::OpenFileMapping, name)) {
        return nullptr;
    }
    return OpenNamed(TKind::Mapping, access, name);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    if (Win32TakeFault(Win32Call::MapViewOfFile, NameOf(mapping))) {
        return nullptr;
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    TObject* o = Use(t, mapping, TKind::Mapping, access);
    if (o == nullptr) {
        return nullptr;
    }
    // Views start at offset zero. The byte count is only checked against the size and not
    // recorded; each view gives access to the whole mapping.
    if (offsetHigh != 0 || offsetLow != 0 || bytes > o->size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* view = o->memory.data();
    // The entry shares ownership, so the memory outlives the last handle until the view is
    // unmapped.
    t.views.emplace(view, FindHandle(t, mapping)->object);
    return view;
}

BOOL UnmapViewOfFile(LPCVOID address)
{
    if (Win32TakeFault(Win32Call::UnmapViewOfFile)) {
        return FALSE;
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Two views of one mapping have the same address and two entries. Erasing by iterator removes
    // just one, so each MapViewOfFile needs its own unmap; erasing by address would drop them all.
    auto it = t.views.find(address);
    if (it == t.views.end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // The copy keeps the object alive through Forget when the erased entry was its last holder.
    std::shared_ptr<TObject> object = it->second;
    t.views.erase(it);
    Forget(t, object);
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length)
{
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (info == nullptr || length < sizeof *info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const auto& v : t.views) {
        const char* start = static_cast<const char*>(v.first);
        const char* at = static_cast<const char*>(address);
        // The end is exclusive. For a mapping of 4096 bytes, an address 96 bytes in matches and
        // reports a region of 4000 bytes, counted from that address to the end.
        if (at >= start && at < start + v.second->size) {
            *info = MEMORY_BASIC_INFORMATION{};
            info->BaseAddress = const_cast<char*>(at);
            info->AllocationBase = const_cast<char*>(start);
            info->RegionSize = v.second->size - static_cast<size_t>(at - start);
            return sizeof *info;
        }
    }
    SetLastError(ERROR_INVALID_ADDRESS);
    return 0;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (Win32TakeFault(Win32Call::WaitForSingleObject, NameOf(object))) {
        return WAIT_FAILED;
    }
    TTable& t = Table();
    std::unique_lock<std::mutex> guard(t.lock);
    THandle* handle = FindHandle(t, object);
    if (handle == nullptr || handle->object->kind == TKind::Mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if ((handle->access & SYNCHRONIZE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }
    // The object stays alive while we wait even if the handle is closed.
    std::shared_ptr<TObject> o = handle->object;
    // Time points of the condition variable's own clock, which wait_until
    // takes; this layer lies below the clock seam's library.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The object is tried before the time is checked, so a timeout of 0 is a poll that never
    // sleeps. A needless wake-up does no harm, because the loop simply tries again.
    for (;;) {
        const DWORD rc = TryTake(*o);
        if (rc != WAIT_TIMEOUT) {
            return rc;
        }
        // A mutex owner's death is seen only by looking again.
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        if (milliseconds != INFINITE && deadline <= std::chrono::steady_clock::now()) {
            return WAIT_TIMEOUT;
        }
        // Frees the table lock while asleep, so other threads can release the object. Sleeps last
        // at most 20 ms: a wait of 50 ms looks again after about 20, 40 and 50 ms. For INFINITE
        // the computed deadline is ignored.
        t.changed.wait_until(guard, milliseconds == INFINITE ? slice : std::min(slice, deadline));
    }
}

BOOL CloseHandle(HANDLE object)
{
    if (Win32TakeFault(Win32Call::CloseHandle, NameOf(object))) {
        return FALSE;
    }
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(object));
    if (it == t.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Keeps the object alive after its table entry is erased, so the count and the name can still
    // be updated. Mutex ownership is left as it was; closing is not a release.
    std::shared_ptr<TObject> o = it->second.object;
    t.handles.erase(it);
    --o->handles;
    Forget(t, o);
    return TRUE;
}

std::vector<TWin32Creation> Win32CreationLog()
{
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.creations;
}

bool Win32ObjectExists(const std::string& name)
{
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.names.find(name);
    // A name whose object has already gone counts as missing.
    return it != t.names.end() && !it->second.expired();
}

void Win32ResetObjects()
{
    // Done before the table is locked, so the fault lock is not nested in it. Handle numbering
    // goes on from where it was, so a handle kept from before the reset is not found afterwards.
    // TLS slots, services and the user name are not touched.
    Win32ClearFaults();
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.handles.clear();
    t.views.clear();
    t.names.clear();
    t.creations.clear();
}
