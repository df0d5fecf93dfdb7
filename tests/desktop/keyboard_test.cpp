// The typical road with the keyboard alone, through the real window and the
// real engine on SDL's dummy driver: open a folder, select a song, play it,
// pause, resume, change the volume, and pick a drive.
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "compare_lists.h"
#include "directory_list.h"
#include "drive_list.h"
#include "file_list.h"
#include "form1.h"
#include "media_engine.h"
#include "text_box.h"
#include "volumes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// To whatever has the keyboard, as a person types: an open popup, else the
// focused control.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

// Tabs forward until `target` holds focus, never further than once round.
bool tabTo(const QWidget& target) {
    constexpr int kFocusableControls = 11;
    for (int i = 0; i < kFocusableControls && QApplication::focusWidget() != &target; ++i) {
        press(Qt::Key_Tab);
    }
    return QApplication::focusWidget() == &target;
}

// Makes the process's folder `path` while it lives, as the lists start there.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& path)
        : m_previous(QDir::currentPath()) {
        QDir::setCurrent(path);
    }
    ~CurrentFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalRoad();
    void driveListOpensAndPicks();

private:
    QTemporaryDir m_dir;
};

// <dir>/Music holds the two songs; <dir>/Other sorts after it and holds none.
void KeyboardTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QDir root(m_dir.path());
    QVERIFY(root.mkdir(QStringLiteral("Music")));
    QVERIFY(root.mkdir(QStringLiteral("Other")));
    // Long enough that neither ends while the test runs in real time.
    const fixtures::Tone tone{.frequency = 440.0, .amplitude = 0.3, .seconds = 30.0};
    QVERIFY(fixtures::writeSineWav(root.filePath(QStringLiteral("Music/first tune.wav")), tone));
    QVERIFY(fixtures::writeSineWav(root.filePath(QStringLiteral("Music/second tune.wav")), tone));
}

void KeyboardTest::typicalRoad() {
    const CurrentFolder here(m_dir.path());
    Form1 form(makeAudioEngine());
    QStringList prompts;
    form.showMessage = [&prompts](const QString& prompt) { prompts << prompt; };
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    MediaEngine& engine = form.WindowsMediaPlayer1();

    // The folder list starts on the process's folder with its two sub-folders.
    QVERIFY(tabTo(form.Dir1()));
    QTRY_COMPARE(form.Dir1().subFolders(), (QStringList{"Music", "Other"}));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    // The program spells paths the platform's way: "\" on Windows.
    const QString music =
        QDir::toNativeSeparators(QDir(m_dir.path()).filePath(QStringLiteral("Music")));
    QCOMPARE(form.Dir1().path(), music);
    QTRY_COMPARE(form.File1().fileNames(), (QStringList{"first tune.wav", "second tune.wav"}));

    // Down twice ends on the second song whether or not focusing the list has
    // already put its cursor on the first; Up comes back to the first.
    QVERIFY(tabTo(form.File1()));
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QCOMPARE(form.File1().fileName(), QStringLiteral("second tune.wav"));
    press(Qt::Key_Up);
    QCOMPARE(form.File1().fileName(), QStringLiteral("first tune.wav"));

    QVERIFY(tabTo(form.playButton()));
    press(Qt::Key_Space);
    QCOMPARE(engine.URL(), music + QDir::separator() + QStringLiteral("first tune.wav"));
    QCOMPARE(form.enemies().text(), QStringLiteral(" first tune.wav"));
    // The press reads the state back after handing the file over; a quick
    // worker may already be playing it, and the same press then refuses.
    const QStringList refusal{QStringLiteral("You can't go back now.")};
    const QStringList firstPress = prompts;
    QVERIFY2(firstPress.isEmpty() || firstPress == refusal, qPrintable(firstPress.join('|')));
    QTRY_COMPARE_WITH_TIMEOUT(engine.playState(), int(wmppsPlaying), 10000);
    press(Qt::Key_Space);
    QCOMPARE(prompts, firstPress + refusal);

    QVERIFY(tabTo(form.stopButton()));
    press(Qt::Key_Space);
    QTRY_COMPARE(engine.playState(), int(wmppsPaused));
    press(Qt::Key_Space);
    QTRY_COMPARE(engine.playState(), int(wmppsPlaying));

    QVERIFY(tabTo(form.volumeDown()));
    press(Qt::Key_Space);
    QCOMPARE(engine.settings().volume(), 40);
    QVERIFY(tabTo(form.volumeUp()));
    press(Qt::Key_Space);
    press(Qt::Key_Space);
    QCOMPARE(engine.settings().volume(), 60);
    QCOMPARE(engine.playState(), int(wmppsPlaying));
}

// Alt+Down opens the drive list; Down and Return pick the next drive, which
// moves the folder and file lists to its root.
void KeyboardTest::driveListOpensAndPicks() {
#ifdef Q_OS_WIN
    QSKIP("POSIX only: the second drive is a folder, as a mount point is; Windows drives are "
          "letters");
#endif
    const CurrentFolder here(m_dir.path());
    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    DriveList& drives = form.Drive1();
    const QString other = QDir(m_dir.path()).filePath(QStringLiteral("Other"));
    const QString home = drives.drive();
    // The process's drive and a second one mounted at <dir>/Other.
    QSignalSpy listed(&drives, &DriveList::volumesListed);
    drives.setVolumeSource([home, other] {
        return QList<Volume>{{home, QString()},
                             {other + QLatin1Char(':'), QStringLiteral("stick")}};
    });
    QVERIFY(listed.wait());

    QVERIFY(tabTo(drives));
    listed.clear();
    press(Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(drives.view()->isVisible());
    QTRY_COMPARE(listed.size(), 1); // opening reads the volumes again
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    QTRY_VERIFY(!drives.view()->isVisible());

    QCOMPARE(drives.drive(), other + QLatin1Char(':'));
    QCOMPARE(form.Dir1().path(), other);
    QTRY_COMPARE(form.File1().path(), other);
    QCOMPARE(QApplication::focusWidget(), &drives);
}

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
