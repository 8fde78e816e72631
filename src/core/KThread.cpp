#include "core/KThread.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/ThreadCallbacks.h"

namespace lumvo::tiny {

const ThreadAttributes defaultThreadAttributes{};

namespace {

struct StartRecord {
    void (*entry)(void*);
    void* argument;
    std::string name;
};

struct AttrGuard {
    pthread_attr_t attr;
    bool ready = false;
    ~AttrGuard() {
        if (ready) pthread_attr_destroy(&attr);
    }
};

}  // namespace

unsigned long minimumThreadStack() {
    long systemMinimum = sysconf(_SC_THREAD_STACK_MIN);
    if (systemMinimum <= 0) systemMinimum = PTHREAD_STACK_MIN;
    return std::max(8192ul, static_cast<unsigned long>(systemMinimum));
}

bool createThread(void (*entry)(void*), void* argument, pthread_t* handle,
                  const ThreadAttributes& attributes) {
    if (handle) *handle = pthread_t();
    auto record = std::make_unique<StartRecord>(StartRecord{entry, argument, attributes.name});
    AttrGuard attr;
    if (attributes.stackSize != 0 || !handle) {
        if (pthread_attr_init(&attr.attr) != 0) return false;
        attr.ready = true;
    }
    // Detached from its first instruction: a detach after pthread_create
    // leaves a window in which the thread runs joinable.
    if (!handle && pthread_attr_setdetachstate(&attr.attr, PTHREAD_CREATE_DETACHED) != 0)
        return false;
    if (attributes.stackSize != 0) {
        unsigned long size =
            std::max(minimumThreadStack(),
                     static_cast<unsigned long>(static_cast<unsigned>(attributes.stackSize)));
        if (pthread_attr_setstacksize(&attr.attr, size) != 0) return false;
    }
    pthread_t created;
    if (pthread_create(&created, attr.ready ? &attr.attr : nullptr, &thread, record.get()) != 0)
        return false;
    record.release();  // the thread owns it now
    if (handle) *handle = created;
    return true;
}

void* thread(void* raw) {
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(raw));
    unsigned id = static_cast<unsigned>(pthread_self());
    ThreadCallbacks::StartHook start = nullptr;
    ThreadCallbacks::StopHook stop = nullptr;
    getThreadCallbacks(start, stop);
    if (start) start(id, record->name);
    record->entry(record->argument);
    if (stop) stop(id);
    return nullptr;
}

void waitForThread(pthread_t handle) {
    if (handle != pthread_t()) pthread_join(handle, nullptr);
}

bool waitForThreadClose(pthread_t handle) {
    if (handle == pthread_t()) return true;
    return pthread_join(handle, nullptr) == 0;
}

pthread_t threadID() {
    return pthread_self();
}

int processID() {
    return static_cast<int>(getpid());
}

void getThreadHandle(pthread_t& handle) {
    handle = pthread_self();
}

int setThreadPriority(ThreadPriority priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

void closeThreadHandle(pthread_t&) {}

int threadDetach(pthread_t& handle) {
    return pthread_detach(handle);
}

}  // namespace lumvo::tiny
