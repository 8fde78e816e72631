// The base of every engine thread: one object stands for at most one POSIX
// thread at a time.
//
// guardedStart(entry) creates a joinable thread running entry(this) (entry is
// ThreadRunner<T>::startPoint of the object's own class, which calls
// execute); false, starting nothing, while a thread is stored (running, or
// ended and not yet joined) or when the system refuses the thread.
// waitForThreadClose joins the stored thread and forgets it, after which the
// object may be started again; without one it returns at once. Two starts
// at once create one thread. The terminate flag is atomic: set by one
// thread, polled by the thread body at its stop points.
//
// ThreadRunner<T>::startPoint catches whatever escapes execute and hands it
// to recover, which never throws: escaped(what) writes "Unexpected error in
// <name>: <what>" to the report and the debug log, and a class overrides it
// to end its work as after any failure (without calling its own callbacks
// twice). A pthread_exit passes through.
//
// The destructor neither stops nor joins: an owner joins before it lets the
// object go, and a class whose destructor runs while its thread may run
// joins there itself. isCurrentThread tells an owner that it is being
// released from a callback on the object's own thread, which cannot join
// itself: detachThread then forgets the thread, which frees itself when its
// body returns.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "core/KMutex.h"

namespace lumvo::migration {

class Thread {
public:
    explicit Thread(const std::wstring& name) : name_(name) {}
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual bool isTerminated() const { return terminated_; }
    virtual void setTerminated(bool value) { terminated_ = value; }
    virtual bool guardedStart(void (*entry)(void*));
    virtual void execute() = 0;
    void waitForThreadClose();
    bool hasThread();
    bool isCurrentThread();
    void detachThread();
    const std::wstring& name() const { return name_; }
    // Called inside startPoint's catch handler.
    void recover() noexcept;

protected:
    virtual void escaped(const std::wstring& what);
    // "Unexpected error in <thread>[ while <doing>]: <what>".
    static std::wstring escapedLine(const std::wstring& thread, const std::wstring& what,
                                    const std::wstring& doing = L"");
    // Inside a catch handler: the text of the exception being handled
    // ("unknown exception" for one that is no std::exception).
    static std::wstring currentExceptionText();

private:
    std::wstring name_;
    std::atomic<bool> terminated_{false};
    pthread_t handle_{};
    bool hasThread_ = false;
    // Held while a thread is created, and briefly by a join to read and
    // clear the handle (never while it waits).
    tiny::KMutex startMutex_;
    tiny::KMutex joinMutex_;
};

template <class T>
class ThreadRunner {
public:
    static void startPoint(void* object) {
        T* const thread = static_cast<T*>(object);
        try {
            thread->execute();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            thread->recover();
        }
    }
};

}  // namespace lumvo::migration
