// One object per thread in a thread-specific key: made on the thread's
// first use, destroyed when the thread ends (the key's destructor) or, for
// the thread that destroys the storage, by the storage itself.
#ifndef THREAD_STORAGE_H
#define THREAD_STORAGE_H

#include <pthread.h>

#include "Windows/scriptmeter/runtime/ThreadStorageException.h"

template <typename T, template <typename> class CreationPolicy>
class ThreadStorage {
public:
    ThreadStorage()
    {
        if (pthread_key_create(&VKey, &ThreadStorage::threadEnded) != 0) {
            throw ThreadStorageException("Out of TLS Indexes!!");
        }
    }
    // Destroys the calling thread's object; other threads' objects stay.
    ~ThreadStorage()
    {
        if (T* object = static_cast<T*>(pthread_getspecific(VKey))) {
            pthread_setspecific(VKey, nullptr);
            CreationPolicy<T>::destroy(object);
        }
        pthread_key_delete(VKey);
    }
    ThreadStorage(const ThreadStorage&) = delete;
    ThreadStorage& operator=(const ThreadStorage&) = delete;

    // The calling thread's object, made on first use.
    T& get()
    {
        if (T* object = static_cast<T*>(pthread_getspecific(VKey))) {
            return *object;
        }
        T* object = CreationPolicy<T>::create();
        if (pthread_setspecific(VKey, object) != 0) {
            CreationPolicy<T>::destroy(object);
            throw ThreadStorageException("Failure to set data to TLS!!");
        }
        return *object;
    }

private:
    static void threadEnded(void* object) { CreationPolicy<T>::destroy(static_cast<T*>(object)); }

    pthread_key_t VKey;
};

#endif
