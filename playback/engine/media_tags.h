#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a file tells of itself, in UTF-8, trimmed; empty where it says nothing.
struct MediaTags {
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    // Frames at the rate of the first format, where the decoder knows them
    // without reading the whole file.
    std::optional<std::uint64_t> frames;
};

// A tag's text as it is shown: cut at the first NUL (fixed-size fields pad
// with them), with the spaces and control characters around it dropped.
std::string tagText(std::string_view utf8);

// The same from ISO 8859-1 bytes, as ID3v1 and many INFO chunks store them.
std::string tagTextFromLatin1(std::string_view latin1);

// Text of no stated encoding (a WAV's INFO chunk): UTF-8 where it is valid
// UTF-8, as today's writers store it, otherwise ISO 8859-1, as older ones did.
std::string tagTextOfEitherEncoding(std::string_view text);
