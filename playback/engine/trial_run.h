#pragma once

#include <chrono>
#include <string>

// Runs a step that may crash or hang the process in a throw-away copy of it
// first, so that the process itself takes the step only once it is known
// to survive it. POSIX only.
//
// `step` runs in a child forked from the calling thread, alone there: it may
// call only what needs no lock another thread of this process could have held
// (no logging, no Qt). It returns 0 when it succeeded, and may leave a short
// message for the parent in `message`.
using TrialStep = int (*)(std::string& message);

enum class TrialOutcome {
    Succeeded, // the step returned 0
    Failed,    // it returned another value; `message` says why
    Crashed,   // the child died of a signal
    TimedOut,  // it did not end within the time allowed and was killed
    NotRun,    // no child could be made: nothing is known
};

TrialOutcome runTrial(TrialStep step, std::chrono::milliseconds allowed, std::string& message);
