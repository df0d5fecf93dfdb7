/*
 * Checks the click handlers for play, pause or resume, and volume against a scripted engine, so no
 * sound is needed. A data row supplies the play states the engine reports on successive reads and
 * the URL it already holds; the handler runs once, and the engine's log is compared with the
 * expected writes, in order and number. The play rows also check the title box and the prompts. A
 * new file list and title box are made before a row and deleted after it, while the folder they
 * list lasts for the whole run.
 */
#include "commands.h"
#include "compare_lists.h"

#include "file_list.h"
#include "marquee.h"
#include "scripted_engine.h"
#include "text_box.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "{dir}" in a table row stands for the listed folder.
// The rows join with "/"; the program joins with the platform's separator.
QString expand(QString text, const QString& dir) {
    // The longer pattern goes first: once "{dir}" alone was replaced, "{dir}/" would no longer
    // match and the slash would stay. With a backslash as separator, "{dir}/a.mp3" ends in
    // "\a.mp3".
    return text.replace(QStringLiteral("{dir}/"), dir + QDir::separator())
        .replace(QStringLiteral("{dir}"), dir);
}

// The list is taken by value, so the loop edits a copy and the table's row is left alone.
QStringList expand(QStringList lines, const QString& dir) {
    for (QString& line : lines)
        line = expand(line, dir);
    return lines;
}

} // namespace

class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void play_data();
    void play();
    void pauseOrResume_data();
    void pauseOrResume();
    void volumeStepsByTen();

private:
    void selectFile(const QString& name);

    QTemporaryDir m_dir;
    // Made in init() and deleted in cleanup(), which Qt Test runs around each data row, so a
    // selection or title can't leak into the next row.
    FileList* m_files = nullptr;
    TextBox* m_title = nullptr;
};

void CommandsTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    for (const char* name : {"a.mp3", "b.mp3"}) {
        QFile file(m_dir.filePath(QLatin1String(name)));
        // Opening for writing is enough to create the file. It stays empty, since only its name is
        // used.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void CommandsTest::init() {
    m_files = new FileList;
    m_files->setPattern(QStringLiteral("*.mp3;*.wav"));
    m_files->setPath(m_dir.path());
    m_title = new TextBox;
    // The play rows that expect no title change look for this text, with the leading space that
    // showTitle puts before it.
    showTitle(*m_title, QStringLiteral("stored title"));
}

void CommandsTest::cleanup() {
    delete m_files;
    delete m_title;
}

void CommandsTest::selectFile(const QString& name) {
    // Waits with the event loop running, because the list may not hold the folder's names right
    // after setPath().
    QTRY_VERIFY(m_files->fileNames().contains(name));
    m_files->setFileName(name);
    QCOMPARE(m_files->fileName(), name);
}

void CommandsTest::play_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("refused");

    const QString a = QStringLiteral("URL={dir}/a.mp3");
    const QString stored = QStringLiteral(" stored title");

    // Two states, two decisions: 0 brings the first URL write, and 9, still not playing, brings a
    // second.
    QTest::newRow("first press, engine not yet playing")
        << "a.mp3"
        << "" << QList<int>{0, 9} << QStringList{a, a} << " a.mp3" << false;
    // Here the second read gives 3 with the file just written, so the press is refused after one
    // write and the title has already changed.
    QTest::newRow("first press, engine already playing")
        << "a.mp3"
        << "" << QList<int>{0, 3} << QStringList{a} << " a.mp3" << true;
    QTest::newRow("same file playing")
        << "a.mp3"
        << "{dir}/a.mp3" << QList<int>{3, 3} << QStringList{} << stored << true;
    // Playing alone doesn't refuse the press; the URL must also match the selected file. Here
    // b.mp3 differs from a.mp3, so one write follows.
    QTest::newRow("another file playing")
        << "a.mp3"
        << "{dir}/b.mp3" << QList<int>{3, 3} << QStringList{a} << " a.mp3" << false;
    QTest::newRow("same file paused restarts")
        << "a.mp3"
        << "{dir}/a.mp3" << QList<int>{2, 2} << QStringList{a} << " a.mp3" << false;
    QTest::newRow("same file stopped after the end")
        << "a.mp3"
        << "{dir}/a.mp3" << QList<int>{1, 1} << QStringList{a} << " a.mp3" << false;
    QTest::newRow("same file just ended")
        << "a.mp3"
        << "{dir}/a.mp3" << QList<int>{8, 8} << QStringList{a} << " a.mp3" << false;
    QTest::newRow("same file could not be played")
        << "a.mp3"
        << "{dir}/a.mp3" << QList<int>{10, 10} << QStringList{a} << " a.mp3" << false;
    // The URLs are compared with regard to case, on every platform.
    QTest::newRow("letter case differs: another file")
        << "a.mp3"
        << "{dir}/A.mp3" << QList<int>{3, 3} << QStringList{a} << " a.mp3" << false;
    // With no file name the folder and separator are still written, and the title is left as a
    // single space.
    QTest::newRow("nothing selected")
        << ""
        << "{dir}/a.mp3" << QList<int>{3, 3} << QStringList{"URL={dir}/"} << " " << false;
}

void CommandsTest::play() {
    QFETCH(QString, selected);
    QFETCH(QString, url);
    QFETCH(QList<int>, states);
    QFETCH(QStringList, writes);
    QFETCH(QString, title);
    QFETCH(bool, refused);

    // An empty name means the new list is left with nothing selected.
    if (!selected.isEmpty())
        selectFile(selected);
    ScriptedEngine engine;
    engine.states = states;
    // Uses the list's own path, not m_dir's, so that both sides of the comparison spell the folder
    // alike.
    engine.url = expand(url, m_files->path());
    QStringList prompts;

    playButton_Click(engine, *m_files, *m_title,
                     [&prompts](const QString& prompt) { prompts << prompt; });

    QCOMPARE(engine.log, expand(writes, m_files->path()));
    QCOMPARE(m_title->text(), title);
    QCOMPARE(prompts,
             refused ? QStringList{QStringLiteral("You can't go back now.")} : QStringList{});
    // Volume is still at its starting value: a press of play doesn't touch it.
    QCOMPARE(engine.volume(), 50);
}

void CommandsTest::pauseOrResume_data() {
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QStringList>("calls");

    // One state is enough here, as the first check already decides. The other rows list a second
    // for the resume check.
    QTest::newRow("playing pauses") << QList<int>{3} << QStringList{"pause"};
    QTest::newRow("paused resumes") << QList<int>{2, 2} << QStringList{"play"};
    QTest::newRow("never opened") << QList<int>{0, 0} << QStringList{};
    QTest::newRow("stopped") << QList<int>{1, 1} << QStringList{};
    QTest::newRow("ended") << QList<int>{8, 8} << QStringList{};
    QTest::newRow("opening") << QList<int>{9, 9} << QStringList{};
    QTest::newRow("unplayable") << QList<int>{10, 10} << QStringList{};
    // The second decision reads the state afresh.
    QTest::newRow("paused just after the first read") << QList<int>{9, 2} << QStringList{"play"};
}

void CommandsTest::pauseOrResume() {
    QFETCH(QList<int>, states);
    QFETCH(QStringList, calls);

    ScriptedEngine engine;
    engine.states = states;
    // Despite its name, this handler pauses or resumes; no row expects a stop.
    stopButton_Click(engine);
    QCOMPARE(engine.log, calls);
}

void CommandsTest::volumeStepsByTen() {
    ScriptedEngine engine;
    for (int i = 0; i < 5; ++i)
        volumeUp_Click(engine);
    // Five steps of ten from the starting 50 reach 100.
    QCOMPARE(engine.volume(), 100);
    for (int i = 0; i < 5; ++i)
        volumeDown_Click(engine);
    QCOMPARE(engine.volume(), 50);
    // The outer parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    QCOMPARE(engine.log,
             (QStringList{"volume=60", "volume=70", "volume=80", "volume=90", "volume=100",
                          "volume=90", "volume=80", "volume=70", "volume=60", "volume=50"}));

    // Past either end the computed value is written as it is; the engine clamps.
    engine.log.clear();
    // Set directly, not through a volume write, so the log holds just the handlers' two writes:
    // 100 + 10 and 0 - 10.
    engine.currentVolume = 100;
    volumeUp_Click(engine);
    engine.currentVolume = 0;
    volumeDown_Click(engine);
    QCOMPARE(engine.log, (QStringList{"volume=110", "volume=-10"}));
}

QTEST_MAIN(CommandsTest)
#include "commands_test.moc"
