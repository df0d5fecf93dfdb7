/*
 * Keeps the window's wording in one place as compile-time string views, shared by every file that
 * includes it and never allocated or freed. The layout table places most of them in its rows,
 * while Form1 and main() take the caption and the application title directly. They become QStrings
 * through a UTF-8 conversion that uses the view's size. The assertions at the end turn a changed
 * length into a build error.
 */
#pragma once

#include <string_view>

// The window's fixed texts. The boxes they go into are sized for these lengths,
// so each is checked here at compile time.
namespace statictexts {

// Serves both as the application name set in main() and as the caption of the message box.
inline constexpr std::string_view kApplicationTitle = "VORTELAN";
// Only the title bar of the main window shows this one.
inline constexpr std::string_view kCaption = "VORTELAN.EXE";

// Load() puts a space before it, making 32 characters; at one character every 200 ms the title is
// back at its start after 6.4 seconds.
inline constexpr std::string_view kInitialTitle = "Welcome to the Vortelan player!";
inline constexpr std::string_view kPlayCaption = "Play this track";
inline constexpr std::string_view kText3 = "Type a short note to yourself here";
// The line breaks are part of the text, so the lines split here whatever the box's width.
inline constexpr std::string_view kText1 = "Pick a drive and a folder,\n"
                                           "then choose a song below\n"
                                           "and press the play button.";
inline constexpr std::string_view kText2 = "VORTELAN\n"
                                           "plays MP3 and WAV\n"
                                           "from your own disks";
// Adjacent literals join with nothing between them, so the space between two words must sit at the
// end of one piece or the start of the next. There are no line breaks: the label wraps the prose
// itself.
inline constexpr std::string_view kLabel1 =
    "VORTELAN is a small player for the music that already lives on your own disks. It has no"
    " library to build, no account to create and nothing to configure: it simply shows the "
    "drives of this machine, the folders on the chosen drive and the MP3 and WAV files in the"
    " chosen folder, and it plays the file you pick. Start on the left. The drop-down list at"
    " the top names every drive that is ready; choosing one moves the folder list beneath it "
    "to that drive. Open a folder in the folder list by double-clicking it, and the file list"
    " at the bottom of the window fills with the songs that folder holds. Select a song there"
    " and press the large play button on the right. The name of the song then scrolls across "
    "the title strip above this text, one character at a time, for as long as the window "
    "stays open. The round button with the two bars and the triangle pauses the song; press "
    "it again and the song carries on from the very place where it stopped. The two small "
    "buttons marked plus and minus turn the sound up or down by a tenth of the full range "
    "each time you press them; the player starts at half volume and never goes below silence "
    "or above full. If a song is already playing and you press the play button once more for "
    "that same song, the player tells you so instead of starting it over, because there is no"
    " going back once the music has begun. Choose another song and press play to move on to "
    "it at once. Everything the player knows lives in this window while it is open. It reads "
    "no settings at start-up, writes no files, keeps no history and remembers nothing when "
    "you close it; the next time you start it, it begins afresh. Close the window and the "
    "music stops with it. Nothing you do here is ever sent anywhere else. Enjoy your music.";

// size() counts UTF-8 bytes, so an accented letter would count as two. Whoever edits a text
// updates its number after checking that it still fits its box.
static_assert(kInitialTitle.size() == 31);
static_assert(kPlayCaption.size() == 15);
static_assert(kText3.size() == 34);
static_assert(kLabel1.size() == 1739);

} // namespace statictexts
