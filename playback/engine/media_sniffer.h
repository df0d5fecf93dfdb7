#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Deciding from a file's bytes which decoder may see it, never from its name.
// libmpg123 finds false frame headers in PCM and text and decodes them into
// loud noise, so MPEG is claimed only for frames that chain consistently.

inline constexpr std::size_t kSniffBytes = 64 * 1024;

// "RIFF", "RIFX" or "RF64" followed by "WAVE": a WAV for libsndfile.
bool isRiffWave(std::span<const std::uint8_t> head);

// The length of an ID3v2 tag (header, body and footer) at the start of
// `head`, or 0 when there is none. The tag may be longer than `head`.
std::uint64_t id3v2Length(std::span<const std::uint8_t> head);

// True when `bytes`, which starts at some offset of the file and has
// `remaining` bytes of the file from there on, begins (after any zero padding)
// with an MPEG audio frame followed by further frames of the same version,
// layer and sample rate, up to three or up to the end of the file.
bool startsWithMpegFrames(std::span<const std::uint8_t> bytes, std::uint64_t remaining);

// The size of the stream of frames (from the first frame to the last, tags
// left out) that an encoder's header states in the first frame of `bytes`
// (after any zero padding): the byte count of a Xing or Info header. Empty
// when the frame has no such header or the header states no size.
std::optional<std::uint64_t> statedStreamBytes(std::span<const std::uint8_t> bytes);
