/*
 * Keeps at most one pthread handle per object and moves it between start, join and detach. The
 * handle and its flag change only under startMutex_, while joinMutex_ lets one joiner through at a
 * time. An exception that ends a thread body comes in through recover, becomes text and goes to
 * the virtual escaped.
 */
#include "engine/Thread.h"

#include "charset/TextConversions.h"
#include "core/KThread.h"
#include "engine/Logger.h"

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
    // The handle is copied so that the wait runs without startMutex_; holding it would block
    // hasThread and isCurrentThread until the thread ended. A second joiner waits on joinMutex_,
    // then finds hasThread_ false and returns, so no handle is joined twice.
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

void Thread::recover() noexcept {
    try {
        escaped(currentExceptionText());
    } catch (...) {
        // Nothing more can be said: the thread ends either way.
    }
}

std::wstring Thread::currentExceptionText() {
    try {
        // Rethrows the exception being handled to learn its type; with none active, this would end
        // the process.
        throw;
    } catch (const std::exception& e) {
        return utf8ToUnicode(e.what());
    } catch (...) {
        return L"unknown exception";
    }
}

std::wstring Thread::escapedLine(const std::wstring& thread, const std::wstring& what,
                                 const std::wstring& doing) {
    return LUMVO_FORMAT(L"Unexpected error in %s%s: %s", thread,
                        (doing.empty() ? doing : L" while " + doing), logText(what));
}

void Thread::escaped(const std::wstring& what) {
    Logger logger;
    LUMVO_LOG_REPORT(logger, escapedLine(name_, what));
}

}  // namespace lumvo::migration
