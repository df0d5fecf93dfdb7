// The window's media keys, whichever of its controls has the focus: the same
// commands as the buttons, as the desktop's transport controls map them.
#include "scripted_engine.h"

#include "file_list.h"
#include "form1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString kSelected = QStringLiteral("a tune.mp3");
} // namespace

// Every data row gets a new window on a new scripted engine. The row puts the engine in one state
// and the focus on one control, sends one key there and compares the commands the engine logged.
class MediaKeysTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mediaKeysInEachState_data();
    void mediaKeysInEachState();

private:
    QTemporaryDir m_dir;
    QString m_previousFolder;
};

void MediaKeysTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QFile file(m_dir.filePath(kSelected));
    QVERIFY(file.open(QIODevice::WriteOnly));
    m_previousFolder = QDir::currentPath();
    QDir::setCurrent(m_dir.path()); // where the window's lists start
}

void MediaKeysTest::cleanupTestCase() {
    // The process leaves the temporary folder before m_dir's destructor deletes it, as some
    // systems refuse to remove a current folder.
    QDir::setCurrent(m_previousFolder);
}

void MediaKeysTest::mediaKeysInEachState_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QStringList>("log");

    // The play button joins with the platform's separator.
    const QString path = QDir::toNativeSeparators(QDir(m_dir.path()).filePath(kSelected));
    // One URL write is expected, with the selected file's full path. A second write or a wrong
    // folder fails the row.
    const QStringList plays{QStringLiteral("URL=") + path};
    const QStringList pause{QStringLiteral("pause")};
    const QStringList resume{QStringLiteral("play")};
    const QString first = QStringLiteral("Text1"); // where the focus starts

    QTest::newRow("play/pause key playing")
        << Qt::Key_MediaTogglePlayPause << int(wmppsPlaying) << first << pause;
    QTest::newRow("play/pause key paused")
        << Qt::Key_MediaTogglePlayPause << int(wmppsPaused) << first << resume;
    QTest::newRow("play/pause key ended")
        << Qt::Key_MediaTogglePlayPause << int(wmppsStopped) << first << plays;
    QTest::newRow("X11's play key playing")
        << Qt::Key_MediaPlay << int(wmppsPlaying) << first << pause;
    QTest::newRow("X11's play key paused")
        << Qt::Key_MediaPlay << int(wmppsPaused) << first << resume;
    QTest::newRow("X11's play key ended")
        << Qt::Key_MediaPlay << int(wmppsMediaEnded) << first << plays;
    QTest::newRow("pause key playing") << Qt::Key_MediaPause << int(wmppsPlaying) << first << pause;
    QTest::newRow("pause key paused")
        << Qt::Key_MediaPause << int(wmppsPaused) << first << QStringList();
    QTest::newRow("stop key playing") << Qt::Key_MediaStop << int(wmppsPlaying) << first << pause;
    QTest::newRow("stop key paused")
        << Qt::Key_MediaStop << int(wmppsPaused) << first << QStringList();
    // The last three rows move the focus, since a text box, a list or a button could take the key
    // for itself before the window sees it.
    QTest::newRow("play key in the note")
        << Qt::Key_MediaPlay << int(wmppsPlaying) << QStringLiteral("Text3") << pause;
    QTest::newRow("play key in the file list")
        << Qt::Key_MediaPlay << int(wmppsPaused) << QStringLiteral("File1") << resume;
    QTest::newRow("play key on the play button")
        << Qt::Key_MediaPlay << int(wmppsStopped) << QStringLiteral("playButton") << plays;
}

void MediaKeysTest::mediaKeysInEachState() {
    QFETCH(Qt::Key, key);
    QFETCH(int, state);
    QFETCH(QString, focus);
    QFETCH(QStringList, log);

    auto engine = std::make_unique<ScriptedEngine>();
    // Taken before the move: the form owns the engine from then on, and the reference holds as
    // long as the form lives.
    ScriptedEngine& scripted = *engine;
    Form1 form(std::move(engine));
    // No row expects a message box. QFAIL returns only from the lambda, so the test is marked
    // failed but runs on.
    form.showMessage = [](const QString& prompt) { QFAIL(qPrintable(prompt)); };
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Selecting needs the name in the list, which may not be filled yet when the window shows.
    QTRY_VERIFY(form.File1().fileNames().contains(kSelected));
    form.File1().setFileName(kSelected);
    auto* target = form.findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // State and log are set last, so whatever the window asked or did while starting is not
    // counted. For the paused play/pause row the engine then answers wmppsPaused and the log must
    // be exactly "play".
    scripted.states = {state};
    scripted.log.clear();
    // With its text given, as the key has none that QtTest would make up.
    QTest::sendKeyEvent(QTest::Click, target, key, QString(), Qt::NoModifier);
    QCOMPARE(scripted.log, log);
}

QTEST_MAIN(MediaKeysTest)
#include "media_keys_test.moc"
