// The typical road through the real window and the engine the program plays
// with, on SDL's dummy driver: pick a folder, select
// a file, play, refuse, pause, resume, switch to the other file.
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "compare_lists.h"
#include "directory_list.h"
#include "file_list.h"
#include "form1.h"
#include "media_engine.h"
#include "text_box.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The real window with the program's engine, showing `folder`; the messages
// it would show are kept instead.
struct Player {
    Form1 form{makeAudioEngine()};
    QStringList prompts;

    bool openIn(const QString& folder) {
        form.showMessage = [this](const QString& prompt) { prompts << prompt; };
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        form.Dir1().setPath(folder);
        // The program spells paths the platform's way: "\" on Windows.
        return QTest::qWaitFor(
            [&] { return form.File1().path() == QDir::toNativeSeparators(folder); });
    }
};

} // namespace

class PlaybackEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalRoad();
    void aPauseNearTheEndNeverLocksTheFileOut_data();
    void aPauseNearTheEndNeverLocksTheFileOut();

private:
    void clickFile(Form1& form, const QString& name);

    QTemporaryDir m_dir;
};

void PlaybackEndToEndTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Long enough that neither ends while the test runs in real time.
    const fixtures::Tone tone{.frequency = 440.0, .amplitude = 0.3, .seconds = 20.0};
    QVERIFY(fixtures::writeSineWav(m_dir.filePath(QStringLiteral("first tune.wav")), tone));
    const QString source = m_dir.filePath(QStringLiteral("source.tmp"));
    QVERIFY(fixtures::writeSineWav(source, tone));
    QVERIFY(fixtures::encodeMp3(source, m_dir.filePath(QStringLiteral("second tune.mp3"))));
    const fixtures::Tone shortTone{.frequency = 440.0, .amplitude = 0.3, .seconds = 0.4};
    QVERIFY(fixtures::writeSineWav(m_dir.filePath(QStringLiteral("short.wav")), shortTone));
}

void PlaybackEndToEndTest::clickFile(Form1& form, const QString& name) {
    FileList& list = form.File1();
    QTRY_VERIFY(list.fileNames().contains(name));
    const int row = int(list.fileNames().indexOf(name));
    const QModelIndex index = list.model()->index(row, 0);
    list.scrollTo(index);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    QCOMPARE(list.fileName(), name);
}

void PlaybackEndToEndTest::typicalRoad() {
    Player player;
    QVERIFY(player.openIn(m_dir.path()));
    Form1& form = player.form;
    const QStringList& prompts = player.prompts;
    MediaEngine& engine = form.WindowsMediaPlayer1();

    clickFile(form, QStringLiteral("first tune.wav"));
    const QString first =
        QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("first tune.wav")));
    QTest::mouseClick(&form.playButton(), Qt::LeftButton);
    QCOMPARE(engine.URL(), first);
    QCOMPARE(form.enemies().text(), QStringLiteral(" first tune.wav"));
    // The press reads the state back after handing the file over; a quick
    // worker may already be playing it, and the same press then refuses.
    const QStringList refusal{QStringLiteral("You can't go back now.")};
    const QStringList firstPress = prompts;
    QVERIFY2(firstPress.isEmpty() || firstPress == refusal, qPrintable(firstPress.join('|')));
    QTRY_COMPARE_WITH_TIMEOUT(engine.playState(), int(wmppsPlaying), 10000);

    QTest::mouseClick(&form.playButton(), Qt::LeftButton);
    QCOMPARE(prompts, firstPress + refusal);
    QCOMPARE(engine.playState(), int(wmppsPlaying));
    QCOMPARE(engine.URL(), first);

    QTest::mouseClick(&form.stopButton(), Qt::LeftButton);
    QTRY_COMPARE(engine.playState(), int(wmppsPaused));
    QTest::mouseClick(&form.stopButton(), Qt::LeftButton);
    QTRY_COMPARE(engine.playState(), int(wmppsPlaying));

    QTest::mouseClick(&form.volumeUp(), Qt::LeftButton);
    QCOMPARE(engine.settings().volume(), 60);
    QTest::mouseClick(&form.volumeDown(), Qt::LeftButton);
    QCOMPARE(engine.settings().volume(), 50);

    clickFile(form, QStringLiteral("second tune.mp3"));
    QTest::mouseClick(&form.playButton(), Qt::LeftButton);
    QCOMPARE(engine.URL(),
             QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("second tune.mp3"))));
    QCOMPARE(form.enemies().text(), QStringLiteral(" second tune.mp3"));
    QTRY_COMPARE_WITH_TIMEOUT(engine.playState(), int(wmppsPlaying), 10000);
    QCOMPARE(prompts, firstPress + refusal);
}

// A 0.4 s file, the picture button pressed at a moment around its end, as
// far as the device has played it, and again 0.6 s later, as a user would to
// pause and resume: however the
// presses fall against the end, the player comes to rest stopped, and play
// plays the same file again instead of refusing it.
void PlaybackEndToEndTest::aPauseNearTheEndNeverLocksTheFileOut_data() {
    QTest::addColumn<int>("pauseAtMs");
    for (const int ms : {250, 300, 330, 360, 380, 400, 420, 450, 500})
        QTest::newRow(qPrintable(QString("pause at %1 ms").arg(ms))) << ms;
}

void PlaybackEndToEndTest::aPauseNearTheEndNeverLocksTheFileOut() {
    QFETCH(int, pauseAtMs);
    Player player;
    QVERIFY(player.openIn(m_dir.path()));
    Form1& form = player.form;
    const QStringList& prompts = player.prompts;
    MediaEngine& engine = form.WindowsMediaPlayer1();
    clickFile(form, QStringLiteral("short.wav"));

    QTest::mouseClick(&form.playButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(engine.playState(), int(wmppsPlaying), 10000);
    // The user's timing, by what has been heard: the position, which stops
    // at the file's end for the presses that come after it.
    const auto pauseAt = std::chrono::milliseconds(pauseAtMs);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= pauseAt || engine.playState() != wmppsPlaying,
                             10000);
    QTest::mouseClick(&form.stopButton(), Qt::LeftButton);
    QTest::qWait(600);
    QTest::mouseClick(&form.stopButton(), Qt::LeftButton);
    QTRY_COMPARE(engine.playState(), int(wmppsStopped));

    QTest::mouseClick(&form.playButton(), Qt::LeftButton);
    QVERIFY(prompts.isEmpty());
    // Opening, or already playing: a quick worker may have opened it.
    const int state = engine.playState();
    QVERIFY2(state == wmppsTransitioning || state == wmppsPlaying,
             qPrintable(QString::number(state)));
    QTRY_COMPARE(engine.playState(), int(wmppsStopped));
    QVERIFY(prompts.isEmpty());
}

QTEST_MAIN(PlaybackEndToEndTest)
#include "playback_e2e_test.moc"
