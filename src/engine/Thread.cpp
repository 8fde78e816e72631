#include "engine/Thread.h"

#include "core/KThread.h"

namespace lumvo::migration {

bool Thread::guardedStart(void (*entry)(void*)) {
    tiny::KMutexGuard guard(&startMutex_);
    if (hasThread_) return false;
    pthread_t created;
    if (!tiny::createThread(entry, this, &created, tiny::defaultThreadAttributes)) return false;
    handle_ = created;
    hasThread_ = true;
    return true;
}

void Thread::waitForThreadClose() {
    tiny::KMutexGuard join(&joinMutex_);
    pthread_t handle;
    {
        tiny::KMutexGuard guard(&startMutex_);
        if (!hasThread_) return;
        handle = handle_;
    }
    tiny::waitForThreadClose(handle);
    tiny::KMutexGuard guard(&startMutex_);
    handle_ = pthread_t();
    hasThread_ = false;
}

bool Thread::hasThread() {
    tiny::KMutexGuard guard(&startMutex_);
    return hasThread_;
}

bool Thread::isCurrentThread() {
    tiny::KMutexGuard guard(&startMutex_);
    return hasThread_ && pthread_equal(handle_, pthread_self());
}

void Thread::detachThread() {
    tiny::KMutexGuard guard(&startMutex_);
    if (!hasThread_) return;
    tiny::threadDetach(handle_);
    handle_ = pthread_t();
    hasThread_ = false;
}

}  // namespace lumvo::migration
