// The engine's own ICallbacks: forwards each call to the wizard's callbacks
// under one mutex, so that the run's threads reach the wizard one at a time
// (a caller waits until the wizard's callback returns). The wizard's object
// must outlive the wrapper; a null one makes every call do nothing.
#pragma once

#include "core/KMutex.h"
#include "engine/IMigrator.h"

namespace lumvo::migration {

class CallbacksWrapper : public ICallbacks {
public:
    explicit CallbacksWrapper(ICallbacks* callbacks) : callbacks_(callbacks) {}

    void started() override;
    void statusChanged() override;
    void stopped(bool aborted) override;

private:
    tiny::KMutex mutex_;
    ICallbacks* callbacks_;
};

}  // namespace lumvo::migration
