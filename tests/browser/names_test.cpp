/*
 * Pins down how file, folder and drive names are ordered, matched, decoded and taken apart. Most
 * checks are driven by tables: a function adds rows, and the test of the same name fetches one
 * row's columns by name and runs the functions under test on it. No state passes between tests.
 * Path and drive rows name their PathStyle, so the rules of both platforms are checked on either
 * one; only the start-drive test depends on the native style.
 */
#include "compare_lists.h"
#include "file_names.h"
#include "folder_reader.h"
#include "name_order.h"
#include "name_pattern.h"
#include "volumes.h"

#include <QFile>
#include <QTest>

#include <algorithm>

// Qt Test pairs a slot with the one of the same name plus "_data" and runs it once per row that
// one adds. Renaming one of a pair without the other leaves the test without its rows.
class NamesTest : public QObject {
    Q_OBJECT
private slots:
    void naturalOrder_data();
    void naturalOrder();
    void sortIsStableUnderLocale();
    void sortAgreesWithOrder();
    void pattern_data();
    void pattern();
    void fileNameBytesRoundTrip_data();
    void fileNameBytesRoundTrip();
    void fileNameWithoutBytes();
    void ancestors_data();
    void ancestors();
    void driveStrings_data();
    void driveStrings();
    void startDriveRootReadsAsAnyOther();
};

void NamesTest::naturalOrder_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // Digit runs compare as numbers: by characters "10 a.mp3" would come first, since '1' is below
    // '2'.
    QTest::newRow("numbers by value") << "2 b.mp3"
                                      << "10 a.mp3";
    QTest::newRow("numbers mid-name") << "track 9.wav"
                                      << "track 10.wav";
    QTest::newRow("case ignored") << "apple.mp3"
                                  << "Banana.mp3";
    QTest::newRow("case ignored, upper first in input") << "a.mp3"
                                                        << "B.mp3";
    QTest::newRow("shorter prefix first") << "song"
                                          << "song 2";
    // 20 nines already exceed the largest unsigned 64-bit value, 18446744073709551615, so reading
    // a run into an integer would overflow.
    QTest::newRow("long numbers beyond 64 bits") << "99999999999999999999.mp3"
                                                 << "100000000000000000000.mp3";
    // The runs are worth the same, so the count of leading zeros breaks the tie; without a
    // tie-break the two names would have no fixed order.
    QTest::newRow("equal value, fewer zeros first") << "7.mp3"
                                                    << "007.mp3";
    QTest::newRow("equal but for case, fixed order") << "A.mp3"
                                                     << "a.mp3";
    // By code unit É (U+00C9) is below é (U+00E9) and "Éb" would come first; with case folded the
    // second letter decides.
    QTest::newRow("non-ASCII case folded") << "éa"
                                           << "Éb";
}

void NamesTest::naturalOrder() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QVERIFY(naturalLess(before, after));
    // The reverse must be false as well: std::sort needs a strict order, and a comparison that is
    // true both ways breaks it.
    QVERIFY(!naturalLess(after, before));
}

// The test runs under LANG=C, where locale-aware numeric collation gets this wrong.
void NamesTest::sortIsStableUnderLocale() {
    QStringList names{"10 a.mp3", "Track 1.mp3", "2 b.mp3", "track 02.mp3", "1.mp3"};
    // Case is ignored, so "Track 1" and "track 02" share the same start and are ordered by 1 and
    // 2, not by T and t.
    std::sort(names.begin(), names.end(), naturalLess);
    QCOMPARE(names, QStringList({"1.mp3", "2 b.mp3", "10 a.mp3", "Track 1.mp3", "track 02.mp3"}));
}

// The fast sort builds keys of its own; they must order names exactly as the
// comparison does, also where digits meet other characters, runs differ only in
// zeros, names are prefixes of one another, and outside ASCII.
void NamesTest::sortAgreesWithOrder() {
    // No expected order is written out here, so a name can be added at any position.
    const QStringList names{"10 a.mp3",
                            "2 b.mp3",
                            "Track 1.mp3",
                            "track 02.mp3",
                            "track 2.mp3",
                            "track 002.mp3",
                            "track2.mp3",
                            "track-2.mp3",
                            "track 2a.mp3",
                            "track 2 .mp3",
                            "track 10.mp3",
                            "1.mp3",
                            "0",
                            "00",
                            "000",
                            "0a",
                            "00a",
                            "a0",
                            "a00",
                            "a",
                            "A",
                            "b",
                            "_",
                            "~",
                            " ",
                            "",
                            "9",
                            "/",
                            ":",
                            "@",
                            "[",
                            "song",
                            "song 2",
                            "song2",
                            "Song 2",
                            "007.mp3",
                            "7.mp3",
                            "07.mp3",
                            "1 0 1",
                            "01 00 1",
                            "1 00 01",
                            "éa",
                            "Éb",
                            "É",
                            "e",
                            "f",
                            "日本",
                            "日本 2",
                            "日本 10",
                            "🎵",
                            "🎶 1",
                            "ß",
                            "ss",
                            "ǅ",
                            "ǆ",
                            "Ω",
                            "ω",
                            "ÿ",
                            "Ÿ",
                            "x٣",
                            "x3",
                            "99999999999999999999.mp3",
                            "100000000000000000000.mp3",
                            "0099999999999999999999"};
    QStringList expected = names;
    // std::sort does not keep tied items in their input order, so this comparison relies on
    // naturalLess telling any two different names apart. A pair it held equal could come out
    // either way round in the two lists.
    std::sort(expected.begin(), expected.end(), naturalLess);
    QStringList sorted = names;
    sortNaturally(sorted);
    QCOMPARE(sorted, expected);
}

void NamesTest::pattern_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    // A semicolon separates alternatives, and a name matches if one of them does.
    const QString audio = "*.mp3;*.wav";
    QTest::newRow("mp3") << audio << "a.mp3" << true;
    QTest::newRow("wav") << audio << "a.wav" << true;
    QTest::newRow("upper-case extension") << audio << "SONG.MP3" << true;
    QTest::newRow("mixed-case extension") << audio << "song.Wav" << true;
    QTest::newRow("semicolon in name") << audio << "a;b.mp3" << true;
    // A part has to cover the whole name: ".mp3" is found inside "song.mp3.txt", but ".txt" is
    // left over.
    QTest::newRow("extension in the middle") << audio << "song.mp3.txt" << false;
    QTest::newRow("no dot") << audio << "mp3" << false;
    QTest::newRow("other extension") << audio << "a.ogg" << false;
    QTest::newRow("non-ASCII name") << audio << "日本 ñ 🎵.mp3" << true;
    // Read literally, "*.*" would need a dot, which "README" lacks; it is expected to match all
    // the same.
    QTest::newRow("star dot star takes all") << "*.*"
                                             << "README" << true;
    QTest::newRow("empty takes all") << ""
                                     << "anything" << true;
    // Blanks around each part are dropped, so the second part " *.wav " works as "*.wav".
    QTest::newRow("spaces around parts") << " *.mp3 ; *.wav "
                                         << "a.WAV" << true;
    QTest::newRow("question mark") << "track?.mp3"
                                   << "TRACK1.mp3" << true;
    // "?" stands for exactly one character. Here it could only take the dot, and then ".mp3" has
    // to match "mp3", which fails.
    QTest::newRow("question mark needs one") << "track?.mp3"
                                             << "track.mp3" << false;
    QTest::newRow("non-ASCII pattern, case ignored") << "*.ÉÉ"
                                                     << "a.éé" << true;
}

void NamesTest::pattern() {
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    const NamePattern compiled(pattern);
    QCOMPARE(compiled.matches(name), matches);
    // As a listing hands names over: UTF-8 on Windows, not the ANSI code page.
    const QByteArray encoded = encodeFileName(name);
    // The same compiled pattern must give the same answer for the encoded bytes as for the string,
    // case folding outside ASCII included.
    QCOMPARE(compiled.matchesEncoded(encoded), matches);
}

namespace {

// UTF-16 code units as written, lone surrogates included.
QString units(QStringView text) {
    // The callers pass u"" literals because a plain literal would be read as UTF-8, which has no
    // form for a lone surrogate.
    return text.toString();
}

} // namespace

void NamesTest::fileNameBytesRoundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("ASCII") << QByteArray("song 1.mp3") << QString("song 1.mp3");
    QTest::newRow("UTF-8 of every length")
        << QByteArray("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xb5") << QString("é日🎵");
    // A byte that is not valid UTF-8 becomes the code unit 0xDC00 plus the byte: 0xE9 gives
    // U+DCE9, which can be turned back into the same byte.
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.mp3") << units(u"caf\xdce9.mp3");
    QTest::newRow("lone continuation") << QByteArray("a\x80") << units(u"a\xdc80");
    // E6 opens a three-byte sequence that "x" breaks off. Both bytes read so far are escaped one
    // by one, and "x" stays itself.
    QTest::newRow("cut short, then ASCII") << QByteArray("\xe6\x97x") << units(u"\xdce6\xdc97x");
    QTest::newRow("cut short at the end")
        << QByteArray("x\xf0\x9f\x8e") << units(u"x\xdcf0\xdc9f\xdc8e");
    // Decoded loosely, C0 AF would give U+002F, a "/" that the name's bytes do not contain; the
    // three-byte form below would do the same.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << units(u"\xdcc0\xdcaf");
    QTest::newRow("overlong three bytes")
        << QByteArray("\xe0\x80\xaf") << units(u"\xdce0\xdc80\xdcaf");
    // Taken as U+DC80, it would come back as the single byte 0x80.
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xb2\x80") << units(u"\xdced\xdcb2\xdc80");
    // These bytes work out to 0x110000, one past the last code point; the next row is that last
    // one and must decode normally.
    QTest::newRow("past U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << units(u"\xdcf4\xdc90\xdc80\xdc80");
    QTest::newRow("U+10FFFF itself")
        << QByteArray("\xf4\x8f\xbf\xbf") << QString::fromUcs4(U"\U0010FFFF");
    // These bytes are valid UTF-8 for U+FFFD, so they must not be taken for a decoding failure and
    // escaped.
    QTest::newRow("U+FFFD as bytes stays itself") << QByteArray("\xef\xbf\xbd") << units(u"\xfffd");
    QByteArray high;
    QString escapes;
    // Bytes 80 to FF in rising order never form a valid sequence, as no lead byte is followed by a
    // continuation byte. Each one is therefore escaped alone, giving U+DC80 to U+DCFF. The counter
    // is an int because a char could not count past 0xFF and end the loop.
    for (int byte = 0x80; byte <= 0xff; ++byte) {
        high.append(char(byte));
        escapes.append(QChar(0xdc00 + byte));
    }
    QTest::newRow("every high byte alone") << high << escapes;
}

void NamesTest::fileNameBytesRoundTrip() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoded);
#ifdef Q_OS_WIN
    // Invalid bytes come back from fromUtf8() as U+FFFD and so differ after toUtf8(). Rows of
    // valid UTF-8, the U+FFFD one included, still run on Windows.
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        QSKIP("POSIX only: Windows names are UTF-16, so none is bytes UTF-8 cannot read");
#endif
    QCOMPARE(decodeFileName(bytes), decoded);
    QCOMPARE(encodeFileName(decoded), bytes);
}

// Strings no listing gives: stray surrogates other than the escapes, a pair
// whose low half lies in the escapes' range, and what is shown to people.
void NamesTest::fileNameWithoutBytes() {
    // Both literals are split before "b" because b is a hex digit and would otherwise be read as
    // part of the escape. The lone high surrogate has no byte to go back to, so it is written as
    // U+FFFD.
    QCOMPARE(encodeFileName(u"a\xd800"
                            u"b"),
             QByteArray("a\xef\xbf\xbd"
                        "b"));
    // One below U+DC80, the lowest escape, so this is not turned back into a byte.
    QCOMPARE(encodeFileName(u"\xdc7f"), QByteArray("\xef\xbf\xbd"));
    // The low half equals the escape for byte 0x80. The encoder has to see the pair first and
    // write one four-byte character.
    const QString pair = QString::fromUcs4(U"\U00010080"); // D800 DC80
    QCOMPARE(encodeFileName(pair), QByteArray("\xf0\x90\x82\x80"));
    QCOMPARE(displayFileName(pair), pair);
    // Display swaps the escape U+DCE9 for U+FFFD and loses the byte, so a displayed name cannot be
    // used to find the file again.
    QCOMPARE(displayFileName(decodeFileName("caf\xe9 \xc3\xa9")), units(u"caf\xfffd é"));
}

void NamesTest::ancestors_data() {
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("chain");
    const auto posix = PathStyle::Posix;
    const auto windows = PathStyle::Windows;
    QTest::newRow("POSIX root") << posix << "/" << QStringList{"/"};
    QTest::newRow("POSIX folder") << posix << "/a/b c" << QStringList{"/", "/a", "/a/b c"};
    QTest::newRow("POSIX trailing separator") << posix << "/a/" << QStringList{"/", "/a"};
    // Under POSIX a backslash is an ordinary character, so "a\b" is one folder and not two.
    QTest::newRow("POSIX backslash is a name's") << posix << "/a\\b" << QStringList{"/", "/a\\b"};
    QTest::newRow("Windows root") << windows << "C:\\" << QStringList{"C:\\"};
    // A bare drive gains its separator but keeps the case of its letter, unlike rootOfDrive(),
    // which gives "C:\" for "c:".
    QTest::newRow("Windows drive alone") << windows << "c:" << QStringList{"c:\\"};
    QTest::newRow("Windows folder")
        << windows << "C:\\Music\\Old" << QStringList{"C:\\", "C:\\Music", "C:\\Music\\Old"};
    QTest::newRow("Windows, Qt's separators")
        << windows << "C:/Music/" << QStringList{"C:\\", "C:\\Music"};
    // Server and share together form the root; "\\server" alone is not a step in the chain.
    QTest::newRow("Windows share") << windows << "\\\\server\\share\\x"
                                   << QStringList{"\\\\server\\share\\", "\\\\server\\share\\x"};
}

void NamesTest::ancestors() {
    QFETCH(PathStyle, style);
    QFETCH(QString, folder);
    QFETCH(QStringList, chain);
    QCOMPARE(ancestorsOf(folder, style), chain);
    // A root is its own parent, so code that climbs must stop when the parent equals the folder.
    // Calling first() needs a chain that is not empty, which the comparison above has already
    // ensured.
    QCOMPARE(parentFolder(chain.first(), style), chain.first());
}

void NamesTest::driveStrings_data() {
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("root");
    const auto posix = PathStyle::Posix;
    const auto windows = PathStyle::Windows;
    // The caption keeps the drive as given, while the root has its letter in upper case.
    QTest::newRow("Windows, labelled") << windows << "c:"
                                       << "SYSTEM"
                                       << "c: [SYSTEM]"
                                       << "C:\\";
    QTest::newRow("Windows, no label") << windows << "z:"
                                       << ""
                                       << "z:"
                                       << "Z:\\";
    QTest::newRow("POSIX root") << posix << "/:"
                                << ""
                                << "/"
                                << "/";
    // A POSIX drive is its mount point with a colon added. The caption and the root both drop that
    // colon.
    QTest::newRow("POSIX stick") << posix << "/media/usb:"
                                 << "STICK"
                                 << "/media/usb [STICK]"
                                 << "/media/usb";
}

// The directory list shows the start folder's root as the folder's own path
// spells it, and another drive's root as rootOfDrive() does: both the same.
void NamesTest::startDriveRootReadsAsAnyOther() {
    if (kNativePathStyle != PathStyle::Windows)
        QSKIP("a drive's root is a mount point here, not a spelling");
    const QString start = processFolder();
    // The comparison is case-sensitive: rootOfDrive() gives an upper-case letter and ancestorsOf()
    // keeps the one it was handed, so processFolder() must spell the drive in upper case for the
    // two to agree.
    QCOMPARE(rootOfDrive(driveOfFolder(start)), ancestorsOf(start).first());
}

// What the drive list shows and gives, and how the directory list reads it back.
void NamesTest::driveStrings() {
    QFETCH(PathStyle, style);
    QFETCH(QString, drive);
    QFETCH(QString, label);
    QFETCH(QString, caption);
    QFETCH(QString, root);
    const Volume volume{drive, label};
    QCOMPARE(driveCaption(volume, style), caption);
    const QString given = driveString(volume, style);
    // On Windows the list gives the whole caption, such as "c: [SYSTEM]"; on POSIX it gives the
    // bare drive, "/media/usb:", without the label.
    QCOMPARE(given, style == PathStyle::Windows ? caption : drive);
    QVERIFY(isDriveString(given, style));
    QCOMPARE(driveOfDriveString(given, style), drive);
    QCOMPARE(rootOfDrive(drive, style), root);
    QVERIFY(!isDriveString(root, style)); // a folder, not a drive
    if (style == PathStyle::Windows) {
        // Reading a drive back ignores case: "C: [SYSTEM]" still yields "c:".
        QCOMPARE(driveOfDriveString(caption.toUpper(), style), drive);
        QVERIFY(!isDriveString(drive + "Music", style)); // relative to the drive
    }
}

// No application object is created, so tests added here cannot rely on one, for instance to run an
// event loop.
QTEST_APPLESS_MAIN(NamesTest)
#include "names_test.moc"
