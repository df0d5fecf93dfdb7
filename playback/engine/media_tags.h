#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A picture a file carries, checked to be what its MIME type says.
struct CoverPicture {
    std::string mimeType; // "image/jpeg" or "image/png"
    std::vector<std::uint8_t> bytes;
};

// What a file tells of itself, in UTF-8, trimmed; empty where it says nothing.
struct MediaTags {
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    // Frames at the rate of the first format, where the decoder knows them
    // without reading the whole file.
    std::optional<std::uint64_t> frames;
    // frames is a guess (an MP3 with no frame count in a header of its own,
    // or one its header does not fit) that Decoder::exactFrames() may replace.
    bool framesEstimated = false;
    // The front cover, else the first picture; null when there is none that
    // is a PNG or a JPEG of at most kMaxPictureBytes. Shared, so that
    // copies of the tags stay cheap.
    std::shared_ptr<const CoverPicture> picture;
};

inline constexpr std::size_t kMaxPictureBytes = 16 * 1024 * 1024;

// A tag's text as it is shown: cut at the first NUL (fixed-size fields pad
// with them), with the spaces and control characters around it dropped.
std::string tagText(std::string_view utf8);

// The same from ISO 8859-1 bytes, as ID3v1 and many INFO chunks store them.
std::string tagTextFromLatin1(std::string_view latin1);

// Text of no stated encoding (a WAV's INFO chunk): UTF-8 where it is valid
// UTF-8, as today's writers store it, otherwise ISO 8859-1, as older ones did.
std::string tagTextOfEitherEncoding(std::string_view text);

// A tag's picture as it may be shown: its bytes when they are a PNG or a
// JPEG of at most kMaxPictureBytes and the MIME type the tag gives them
// names that kind (or nothing), with the type then spelt as usual
// ("image/jpg" becomes "image/jpeg"). Null otherwise: a tag's bytes reach
// whatever shows the picture, so only those that are what they claim do.
std::shared_ptr<const CoverPicture> checkedPicture(std::string_view mimeType,
                                                   std::span<const std::uint8_t> bytes);
