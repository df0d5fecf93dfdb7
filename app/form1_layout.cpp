/*
 * Holds the window's layout as a compile-time table and hands it out as a read-only view. Row
 * order is stacking order, topmost first, so the title box precedes the strip it covers and the
 * dotted shape comes last, behind the picture and the play button. Form1 walks the rows backwards
 * to create the controls, then again to order the focus by tabIndex, which is independent of row
 * order. The names tie rows to Form1's members, and the longer texts come from the statictexts
 * constants. An assertion rejects positions that would not convert exactly to pixels.
 */
#include "form1_layout.h"

#include "static_texts.h"

#include <algorithm>
#include <array>

namespace layout {
namespace {

using enum Kind;
using namespace statictexts;

// The two values are point size and bold; rows that give no font keep size 0 and so take the
// window's.
constexpr Font kBold12{12, true};
// Half a point larger than the name says, which is why pointSize is a double.
constexpr Font kBold13{13.5, true};

// One row per control, positions first.
// clang-format off
constexpr std::array kRows{
    Row{.name = "Drive1", .kind = DriveList, .left = 120, .top = 5160, .width = 1935,
        .height = 315, .tabIndex = 12, .accessibleName = "Drives",
        .description = "The drives of this machine; choosing one shows its folders"},
    Row{.name = "volumeUp", .kind = PushButton, .left = 6840, .top = 5160, .width = 375,
        .height = 375, .font = kBold12, .tabIndex = 11, .text = "+", .accessibleName = "Volume up",
        .description = "Turns the sound up by a tenth"},
    Row{.name = "volumeDown", .kind = PushButton, .left = 6480, .top = 5160, .width = 375,
        .height = 375, .font = kBold13, .tabIndex = 10, .text = "-",
        .accessibleName = "Volume down", .description = "Turns the sound down by a tenth"},
    Row{.name = "stopButton", .kind = PictureButton, .left = 6480, .top = 5640, .width = 735,
        .height = 735, .tabIndex = 9, .picture = ":/vortelan/pause.png",
        .accessibleName = "Pause or resume",
        .description = "Pauses the song that plays, or resumes the paused one"},
    Row{.name = "Timer1", .kind = Timer, .visible = false},
    Row{.name = "enemies", .kind = TextBox, .left = 960, .top = 360, .width = 5535, .height = 495,
        .font = {18, false}, .multiLine = true, .centred = true, .tabIndex = 8,
        .text = kInitialTitle, .accessibleName = "Title",
        .description = "Shows the name of the song that plays, scrolling"},
    Row{.name = "File1", .kind = FileList, .left = 2160, .top = 6480, .width = 4575,
        .height = 1065, .tabIndex = 7, .pattern = "*.mp3;*.wav", .accessibleName = "Audio files",
        .description = "The MP3 and WAV files of the open folder; select one to play"},
    Row{.name = "Dir1", .kind = DirectoryList, .left = 120, .top = 5520, .width = 1935,
        .height = 2115, .tabIndex = 6, .accessibleName = "Folders",
        .description = "The open folders and, beneath them, the folders inside; Enter opens one"},
    Row{.name = "Text3", .kind = LineBox, .left = 120, .top = 7680, .width = 5535, .height = 375,
        .font = kBold12, .background = QPalette::Button, .tabIndex = 4, .text = kText3,
        .accessibleName = "Note"},
    Row{.name = "Text2", .kind = TextBox, .left = 2280, .top = 5160, .width = 3855, .height = 1215,
        .font = kBold13, .background = QPalette::Button, .multiLine = true, .tabIndex = 3,
        .text = kText2, .accessibleName = "About"},
    Row{.name = "Text1", .kind = TextBox, .left = 6840, .top = 6480, .width = 4455, .height = 1455,
        .font = kBold12, .border = true, .multiLine = true, .tabIndex = 0, .text = kText1,
        .accessibleName = "How to play"},
    Row{.name = "playButton", .kind = PushButton, .left = 7440, .top = 5400, .width = 3735,
        .height = 855, .font = kBold13, .tabIndex = 1, .text = kPlayCaption,
        .accessibleName = "Play", .description = "Plays the song selected in the file list"},
    Row{.name = "trackbox", .kind = DataStrip, .left = 240, .top = 120, .width = 6975,
        .height = 855, .font = kBold13},
    Row{.name = "WindowsMediaPlayer1", .kind = MediaPlayer, .left = 5160, .top = 2520,
        .width = 2415, .height = 1215, .tabIndex = 5, .visible = false},
    Row{.name = "Label1", .kind = Label, .left = 240, .top = 1080, .width = 6975, .height = 3855,
        .background = QPalette::Light, .border = true, .multiLine = true, .tabIndex = 2,
        .text = kLabel1},
    Row{.name = "Image1", .kind = Picture, .left = 7440, .top = 240, .width = 3720, .height = 5010,
        .border = true, .picture = ":/vortelan/image1.jpg"},
    Row{.name = "Shape1", .kind = DottedShape, .left = 7320, .top = 120, .width = 3975,
        .height = 6255},
};
// clang-format on

constexpr bool inWholePixels(const Row& row) {
    // pixels() divides as integers and drops the remainder: 5160 twips are exactly 344 pixels, but
    // 5167 would also give 344 and lose 7 twips. All four values are tested, because a rounded
    // position or size would shift an edge against its neighbours. Zero passes, so the Timer row,
    // which has no geometry, needs no exception.
    return row.left % kTwipsPerPixel == 0 && row.top % kTwipsPerPixel == 0 &&
           row.width % kTwipsPerPixel == 0 && row.height % kTwipsPerPixel == 0;
}
// A row off the 15-twip grid stops the build instead of moving a control slightly at run time. The
// check covers the rows only, not kClientWidth and kClientHeight, which come out at 760 by 542
// pixels.
static_assert(std::all_of(kRows.begin(), kRows.end(), inWholePixels),
              "positions fall on whole pixels at 96 dpi");

} // namespace

// The span points into the constant table, so nothing is copied and it stays valid for the whole
// run, as do the string views inside each row. Callers may iterate in either direction but must
// keep to the order's meaning: first is topmost.
std::span<const Row> rows() {
    return kRows;
}

} // namespace layout
