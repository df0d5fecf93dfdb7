/*
 * Forks a child that runs the step, sends its message through a pipe and gives its result as exit
 * status. The parent reads until end of file or the deadline, kills a late child, then reaps it
 * either way and turns the wait status into an outcome.
 */
#include "trial_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

[[noreturn]] void runInChild(TrialStep step, int report) {
    // A crash here is expected: not worth a core file, nor a crash handler
    // the process may have installed (a test runner's, a sanitizer's).
    for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        signal(crash, SIG_DFL);
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::string message;
    const int result = step(message);
    if (!message.empty())
        (void)!write(report, message.data(), message.size());
    // _exit() skips the exit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed twice.
    _exit(result == 0 ? 0 : 1);
}

// The child's message, read until it closes its end of the pipe by ending;
// false when it has not ended within `allowed`.
bool readUntilEnd(int report, std::chrono::milliseconds allowed, std::string& message) {
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{report, POLLIN, 0};
        const int ready = poll(&waiting, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[256];
        const ssize_t got = read(report, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        // Past the cap, bytes are read but dropped, so a long message does not block the child on
        // a full pipe; the last append can take 4095 to 4351.
        if (message.size() < 4096)
            message.append(buffer, std::size_t(got));
    }
}

} // namespace

TrialOutcome runTrial(TrialStep step, std::chrono::milliseconds allowed, std::string& message) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return TrialOutcome::NotRun;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        runInChild(step, ends[1]);
    }
    // While the parent held this end, read() would meet no end of file and a finished child would
    // seem to time out.
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return TrialOutcome::NotRun;
    }
    const bool ended = readUntilEnd(ends[0], allowed, message);
    close(ends[0]);
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the status, where our SIGKILL would read as a crash.
    if (!ended)
        return TrialOutcome::TimedOut;
    if (WIFSIGNALED(status))
        return TrialOutcome::Crashed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TrialOutcome::Succeeded
                                                         : TrialOutcome::Failed;
}
