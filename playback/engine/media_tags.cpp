/*
 * Turns raw tag bytes into UTF-8 text for display and admits cover pictures. The text functions
 * all end in tagText(), which cuts and trims; Latin-1 is recoded before it, and text of unknown
 * encoding goes one way or the other by a UTF-8 check. checkedPicture() trims the MIME type the
 * same way before it weighs it against the picture's first bytes.
 */
#include "media_tags.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The cast matters where char is signed: bytes of 0x80 and up would be negative and get trimmed as
// blanks.
bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

bool isUtf8(std::string_view text) {
    std::size_t continuation = 0;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (continuation > 0) {
            if ((code & 0xC0) != 0x80)
                return false;
            --continuation;
        } else if (code >= 0xF8 || (code >= 0x80 && code < 0xC2)) {
            // A stray continuation byte, an overlong lead (C0, C1) or a byte of F8 and up.
            return false;
        } else if (code >= 0xC0) {
            continuation = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : 1;
        }
    }
    // Text that ends inside a character is not UTF-8.
    return continuation == 0;
}

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& magic) {
    return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

} // namespace

std::string tagText(std::string_view utf8) {
    utf8 = utf8.substr(0, utf8.find('\0'));
    while (!utf8.empty() && isBlank(utf8.front()))
        utf8.remove_prefix(1);
    while (!utf8.empty() && isBlank(utf8.back()))
        utf8.remove_suffix(1);
    return std::string(utf8);
}

std::string tagTextFromLatin1(std::string_view latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1.substr(0, latin1.find('\0'))) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            utf8 += c;
        } else {
            // 0xE9 becomes C3 A9: the top two bits go into the first byte, the low six into the
            // second.
            utf8 += char(0xC0 | code >> 6);
            utf8 += char(0x80 | (code & 0x3F));
        }
    }
    return tagText(utf8);
}

std::string tagTextOfEitherEncoding(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    // Plain ASCII passes as UTF-8 and reads the same either way.
    return isUtf8(text) ? tagText(text) : tagTextFromLatin1(text);
}

std::shared_ptr<const CoverPicture> checkedPicture(std::string_view mimeType,
                                                   std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr std::array<std::uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
    if (bytes.size() > kMaxPictureBytes)
        return nullptr;
    const std::string named = lowerAscii(tagText(mimeType));
    const char* type = nullptr;
    if (startsWith(bytes, kPng) && (named.empty() || named == "image/png" || named == "png"))
        type = "image/png";
    else if (startsWith(bytes, kJpeg) &&
             (named.empty() || named == "image/jpeg" || named == "image/jpg" || named == "jpeg" ||
              named == "jpg"))
        type = "image/jpeg";
    if (!type)
        return nullptr;
    // Copied, so the picture does not depend on the memory `bytes` points to.
    return std::make_shared<const CoverPicture>(
        CoverPicture{type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}
