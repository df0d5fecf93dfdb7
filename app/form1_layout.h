#pragma once

#include <QPalette>
#include <QRect>
#include <QSize>
#include <QString>

#include <span>
#include <string_view>

// The window's stored layout: one row per control, in twips as designed, from
// the top of the stacking order to the bottom. Form1 builds itself from it.
namespace layout {

inline constexpr int kTwipsPerPixel = 15;

enum class Kind {
    DriveList,
    DirectoryList,
    FileList,
    PushButton,
    PictureButton,
    Timer,
    TextBox,
    LineBox, // single line, editable
    DataStrip,
    MediaPlayer, // the engine: a row of the layout, not a widget
    Label,
    Picture,
    DottedShape,
};

struct Font {
    double pointSize = 0; // 0: the window's font
    bool bold = false;
};

struct Row {
    std::string_view name;
    Kind kind;
    int left = 0, top = 0, width = 0, height = 0; // twips
    Font font{};
    QPalette::ColorRole background = QPalette::NoRole; // NoRole: the kind's own
    bool border = false;
    bool multiLine = false;
    bool centred = false;
    int tabIndex = -1; // -1: never takes focus
    bool visible = true;
    std::string_view text{};    // caption or text
    std::string_view picture{}; // resource path
    std::string_view pattern{}; // file list filter
    // For screen readers, where the look alone says what the control does.
    std::string_view accessibleName{};
    std::string_view description{};
};

inline constexpr int kClientWidth = 11400;
inline constexpr int kClientHeight = 8130;

std::span<const Row> rows();

// The one place twips become logical pixels.
constexpr int pixels(int twips) {
    return twips / kTwipsPerPixel;
}
inline QRect geometry(const Row& row) {
    return {pixels(row.left), pixels(row.top), pixels(row.width), pixels(row.height)};
}
// The table's texts are UTF-8.
inline QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

inline QSize clientSize() {
    return {pixels(kClientWidth), pixels(kClientHeight)};
}

} // namespace layout
