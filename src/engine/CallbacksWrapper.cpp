/*
 * Passes the run's start, progress and stop events to the wizard, taking the mutex before the null
 * test and keeping it until the method returns.
 */
#include "engine/CallbacksWrapper.h"

namespace lumvo::migration {

void CallbacksWrapper::started() {
    tiny::KMutexGuard guard(&mutex_);
    if (callbacks_) callbacks_->started();
}

void CallbacksWrapper::statusChanged() {
    tiny::KMutexGuard guard(&mutex_);
    if (callbacks_) callbacks_->statusChanged();
}

void CallbacksWrapper::stopped(bool aborted) {
    tiny::KMutexGuard guard(&mutex_);
    if (callbacks_) callbacks_->stopped(aborted);
}

}  // namespace lumvo::migration
