#pragma once

#include "decoder.h"
#include "unique_fd.h"

// Decodes MPEG audio through libmpg123. Only for files the sniffer has
// accepted as MPEG: libmpg123 turns arbitrary bytes into noise.
std::unique_ptr<Decoder> openMpg123Decoder(UniqueFd file, std::string& why);
