#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Starts command (looked up on PATH) with its output sent to logPath ("" for /dev/null).
// Returns the child's pid, or -1 with a reason in error when it could not be executed.
pid_t launch(const std::vector<std::string>& command, const std::string& logPath,
             std::string& error);

// Asks the child to end, gives it a moment, then kills it; always reaps it.
void stop(pid_t pid);
