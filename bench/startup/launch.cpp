/*
 * Starts a child process and later ends it without leaving a zombie. launch forks, and execChild
 * redirects the output and executes the command; a pipe between the two tells launch whether the
 * exec worked, so it returns a pid only for a command that was executed. That pid goes to stop,
 * which tries SIGTERM first and SIGKILL after three seconds.
 */
#include "launch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void execChild(const std::vector<std::string>& command, const std::string& logPath,
                            int reportFd) {
    const int out = open(logPath.empty() ? "/dev/null" : logPath.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
        // The copies dup2 makes do not inherit close-on-exec, so they survive the exec while out
        // itself is closed.
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const int failure = errno;
    (void)!write(reportFd, &failure, sizeof failure);
    // _exit skips the exit handlers and stdio buffers that the fork copied from the parent.
    _exit(127);
}

bool reaped(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace

pid_t launch(const std::vector<std::string>& command, const std::string& logPath,
             std::string& error) {
    if (command.empty()) {
        error = "no command";
        return -1;
    }
    // The child writes errno here only if exec fails; a successful exec closes it empty.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe2() failed: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0)
        execChild(command, logPath, report[1]);
    // The parent's write end has to be closed before the read below, which would otherwise never
    // see end of file after a successful exec.
    close(report[1]);
    if (pid < 0) {
        error = std::string("fork() failed: ") + std::strerror(errno);
        close(report[0]);
        return -1;
    }
    int failure = 0;
    const bool failed = read(report[0], &failure, sizeof failure) == sizeof failure;
    close(report[0]);
    if (failed) {
        waitpid(pid, nullptr, 0);
        error = "cannot execute " + command.front() + ": " + std::strerror(failure);
        return -1;
    }
    return pid;
}

void stop(pid_t pid) {
    // launch returns -1 on failure, and kill would take 0 or a negative pid to mean a group of
    // processes.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!reaped(pid, std::chrono::seconds(3))) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}
