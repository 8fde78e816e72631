// The thread that carries one migration run: it starts the run's workers,
// joins them in creation order, has the Migrator restore the target and store
// the migration status, and reports the run's end through the callbacks
// wrapper. The Migrator outlives its waiter; the waiter owns the workers.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "engine/CallbacksWrapper.h"
#include "engine/MigratorThread.h"
#include "engine/Thread.h"

namespace lumvo::migration {

class Migrator;

class WaiterThread : public Thread {
public:
    WaiterThread(Migrator* migrator, unsigned count, boost::shared_ptr<CallbacksWrapper> wrapper);
    ~WaiterThread() override;

    void initThreads();
    // Passes the request on to every worker.
    void setTerminated(bool value) override;
    void execute() override;

private:
    Migrator* migrator_;
    unsigned count_;
    boost::shared_ptr<CallbacksWrapper> wrapper_;
    std::vector<boost::shared_ptr<MigratorThread>> workers_;
};

}  // namespace lumvo::migration
