#pragma once

#include "decoder.h"
#include "unique_fd.h"

// Decodes MPEG audio through libmpg123. Only for files the sniffer has
// accepted as MPEG: libmpg123 turns arbitrary bytes into noise.
std::unique_ptr<Decoder> openMpg123Decoder(UniqueFd file, std::string& why);

// How many exact-length scans (a thread each, not waited for) still run.
// Closing the engine waits a moment for none to be left, and the fuzzer
// waits before libFuzzer counts what an input left allocated, where a
// scan's handle would read as leaked while it runs.
int runningLengthScans();
