#include "name_order.h"
#include "name_pattern.h"

#include <QFile>
#include <QTest>

#include <algorithm>

class NamesTest : public QObject {
    Q_OBJECT
private slots:
    void naturalOrder_data();
    void naturalOrder();
    void sortIsStableUnderLocale();
    void sortAgreesWithOrder();
    void pattern_data();
    void pattern();
};

void NamesTest::naturalOrder_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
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
    QTest::newRow("long numbers beyond 64 bits") << "99999999999999999999.mp3"
                                                 << "100000000000000000000.mp3";
    QTest::newRow("equal value, fewer zeros first") << "7.mp3"
                                                    << "007.mp3";
    QTest::newRow("equal but for case, fixed order") << "A.mp3"
                                                     << "a.mp3";
    QTest::newRow("non-ASCII case folded") << "éa"
                                           << "Éb";
}

void NamesTest::naturalOrder() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QVERIFY(naturalLess(before, after));
    QVERIFY(!naturalLess(after, before));
}

// The test runs under LANG=C, where locale-aware numeric collation gets this wrong.
void NamesTest::sortIsStableUnderLocale() {
    QStringList names{"10 a.mp3", "Track 1.mp3", "2 b.mp3", "track 02.mp3", "1.mp3"};
    std::sort(names.begin(), names.end(), naturalLess);
    QCOMPARE(names, QStringList({"1.mp3", "2 b.mp3", "10 a.mp3", "Track 1.mp3", "track 02.mp3"}));
}

// The fast sort builds keys of its own; they must order names exactly as the
// comparison does, also where digits meet other characters, runs differ only in
// zeros, names are prefixes of one another, and outside ASCII.
void NamesTest::sortAgreesWithOrder() {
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
    std::sort(expected.begin(), expected.end(), naturalLess);
    QStringList sorted = names;
    sortNaturally(sorted);
    QCOMPARE(sorted, expected);
}

void NamesTest::pattern_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    const QString audio = "*.mp3;*.wav";
    QTest::newRow("mp3") << audio << "a.mp3" << true;
    QTest::newRow("wav") << audio << "a.wav" << true;
    QTest::newRow("upper-case extension") << audio << "SONG.MP3" << true;
    QTest::newRow("mixed-case extension") << audio << "song.Wav" << true;
    QTest::newRow("semicolon in name") << audio << "a;b.mp3" << true;
    QTest::newRow("extension in the middle") << audio << "song.mp3.txt" << false;
    QTest::newRow("no dot") << audio << "mp3" << false;
    QTest::newRow("other extension") << audio << "a.ogg" << false;
    QTest::newRow("non-ASCII name") << audio << "日本 ñ 🎵.mp3" << true;
    QTest::newRow("star dot star takes all") << "*.*"
                                             << "README" << true;
    QTest::newRow("empty takes all") << ""
                                     << "anything" << true;
    QTest::newRow("spaces around parts") << " *.mp3 ; *.wav "
                                         << "a.WAV" << true;
    QTest::newRow("question mark") << "track?.mp3"
                                   << "TRACK1.mp3" << true;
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
    const QByteArray encoded = QFile::encodeName(name);
    QCOMPARE(compiled.matchesEncoded(encoded.constData(), encoded.size()), matches);
}

QTEST_APPLESS_MAIN(NamesTest)
#include "names_test.moc"
