// Reference counting shared by the process-wide settings stores. The instance
// pointer and its count are touched only under the store's own mutex; the
// instance is built on the first reference and deleted with the last.
#pragma once

#include <mutex>

// Adds a reference, first building the instance with fnCreate (which also reads
// the store's file) when none exists. Null only when it cannot be built.
template <typename STORE, typename CREATE>
STORE *AddStoreReference(std::mutex &mutex, STORE *&pInstance, int STORE::*pnReference,
                         CREATE fnCreate)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!pInstance) {
        STORE *pNew = fnCreate();
        if (!pNew)
            return nullptr;
        pInstance = pNew;
    }
    ++(pInstance->*pnReference);
    return pInstance;
}

// Gives one reference back; the last one deletes the instance with fnDelete.
// Without an instance nothing happens.
template <typename STORE, typename DELETE>
void DropStoreReference(std::mutex &mutex, STORE *&pInstance, int STORE::*pnReference,
                        DELETE fnDelete)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (pInstance && --(pInstance->*pnReference) <= 0) {
        fnDelete(pInstance);
        pInstance = nullptr;
    }
}
