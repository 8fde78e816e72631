// One migration run through the engine's public face, in a process of its
// own so that its CPU time and peak memory are the engine's alone: init,
// createMigrator, IMigrator::init, loadUsers, start, getStatus every 10 ms,
// and the wait for stopped. The run benchmark starts it as
//   bench_run --engine SOURCE TARGET-HOST ACCOUNT-FILE LOG-FOLDER
// from the build directory, with HOME set to a folder of its own. It prints
// one line: "prepare P copy C restore R total T accounts N done D failed F
// messages M failed G" (seconds: start's own call, from start's return until
// no account is left running, from then until stopped, from start until
// stopped; then the run's counters) and exits 0 when the run ended without a
// stop and without a failed account or message.
#pragma once

namespace lumvo::bench {

// args: the four arguments after --engine.
int runEngine(char** args);

}  // namespace lumvo::bench
