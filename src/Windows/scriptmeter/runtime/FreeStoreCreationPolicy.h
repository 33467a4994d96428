// How thread storage makes and destroys a thread's object: new and delete.
#ifndef FREE_STORE_CREATION_POLICY_H
#define FREE_STORE_CREATION_POLICY_H

template <typename T>
struct FreeStoreCreationPolicy {
    static T* create() { return new T(); }
    static void destroy(T* object) { delete object; }
};

#endif
