// The player on a session bus of the test's own, through the real window with
// a scripted engine: what each call does in each state, what the bus reads and
// in which types, and the PropertiesChanged told of every change, whoever made
// it.
#include "private_bus.h"
#include "scripted_engine.h"

#include "browser.h"
#include "cover_file.h"
#include "directory_list.h"
#include "drive_list.h"
#include "file_list.h"
#include "file_names.h"
#include "form1.h"
#include "media_player2.h"
#include "text_box.h"
#include "volumes.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Lets the metadata rows carry a MediaInfo inside a QVariant, which is how addColumn and QFETCH
// store a value. The macro specialises a Qt template, so it has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(MediaInfo)

namespace {

const QString kBusName = QLatin1String(MediaPlayer2::kBusName);
const QString kPath = QLatin1String(MediaPlayer2::kObjectPath);
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kSelected = QStringLiteral("a tune.mp3");

// Global because a Qt message handler is a plain function pointer and can carry no state of its
// own. The text stays readable after PrintedMessages is gone, until the next one clears it.
QStringList messagesSeen;

// One PropertiesChanged signal as it arrived. The fields follow the order of the signal's
// arguments, since propertiesChanged() fills them by position.
struct Change {
    QString interface;
    QVariantMap changed;
    QStringList invalidated;
};

// A media known by its play number and at most a length. Title, artists and picture keep their
// defaults, so the tests that use it see the title fall back to the file's name.
MediaInfo playNumber(unsigned play,
                     std::optional<std::chrono::microseconds> length = std::nullopt) {
    MediaInfo info;
    info.play = play;
    info.length = length;
    return info;
}

// For a dictionary that came over the bus: QtDBus leaves a nested a{sv} as an unread
// QDBusArgument, and only the cast turns it into a map whose entries can be compared.
QVariantMap demarshalMap(const QVariant& value) {
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
}

// The track id of a play, as an object path and not a string, since that is the type SetPosition
// takes. With play 1 open, trackOf(1) names the current track and trackOf(2) another one.
QVariant trackOf(unsigned play) {
    return QVariant::fromValue(
        QDBusObjectPath(QStringLiteral("/org/vortelan/Vortelan/Play/%1").arg(play)));
}

// The arguments each call of the Player interface takes.
QVariantList argumentsOf(const QString& method) {
    // Times on the bus are in microseconds, so this is 5 s. The qlonglong matters: a plain int
    // would be marshalled as an int32 and the call would not match the method's signature.
    if (method == u"Seek")
        return {qlonglong(5'000'000)};
    if (method == u"SetPosition")
        return {trackOf(1), qlonglong(5'000'000)};
    return {};
}

// A window's worth of controls for a player made apart from the window.
struct LooseWindow {
    // The widgets cannot be copied, so parts() hands out references to these members. Each test
    // declares its LooseWindow before its MediaPlayer2, so that the player is destroyed first.
    ScriptedEngine engine;
    DriveList drives;
    DirectoryList folders;
    FileList files;
    TextBox title;
    QWidget window;
    ControlledWindow parts() { return {engine, drives, folders, files, title, window}; }
};

// Records what Qt would print.
struct PrintedMessages {
    // Qt's messages go to messagesSeen, and not to the terminal, for as long as the object lives.
    // The lambda captures nothing, otherwise it would not convert to the function pointer that Qt
    // asks for.
    PrintedMessages() {
        messagesSeen.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                             const QString& text) { messagesSeen << text; });
    }
    // Restores the handler on every way out of the scope, also when a failed QCOMPARE returns
    // early. Otherwise the messages of later tests would be swallowed.
    ~PrintedMessages() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// `bytes` into a new file at `path`, a name as the file system spells it.
bool writeFile(const QByteArray& path, const QByteArray& bytes = QByteArray()) {
    // Opened by its raw bytes because some names here, such as caf\xe9.wav, are not valid UTF-8
    // and must reach the file system unchanged.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure, so no test goes on with half a file.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // The close stands first in the condition so that it runs whatever the write did; the other
    // way round, a failed write would skip it and leak the descriptor.
    return ::close(fd) == 0 && written;
}

// A file that cannot be opened reads as empty, the same as an empty file. The callers compare with
// content that is not empty, so a missing file still fails them.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString pathOfUrl(const QString& url) {
    return QUrl(url).toLocalFile();
}

} // namespace

// The player and the client live in one thread. Everything asked of the player therefore has to go
// through call(), which runs the event loop while it waits; a blocking D-Bus call would keep the
// window from answering. What the player signals meanwhile is collected in m_changes and m_seeked,
// and the tests clear and compare these lists after settle().
class MprisTest : public QObject {
    Q_OBJECT

public slots:
    // Public, because QTest runs the private slots as tests. The parameter types must match the
    // signature given to connect() in initTestCase(), where the slot is looked up by name.
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated) {
        m_changes.append({interface, changed, invalidated});
    }
    void seeked(qlonglong position) { m_seeked.append(position); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    // QTest calls init() and cleanup() around every data row and not just every test function, so
    // each row gets a new window and engine, at volume 50 and with nothing selected.
    void init();
    void cleanup();

    void takesItsNameAndASecondPlayerTheInstanceName();
    void withNoBusSaysNothing();
    void applicationProperties();
    void introspectionListsEachInterfaceOnce();
    void raiseShowsAndQuitCloses();
    void methodsInEachState_data();
    void methodsInEachState();
    void typesAreExact();
    void metadataOfTheMedia_data();
    void metadataOfTheMedia();
    void volumeRead_data();
    void volumeRead();
    void volumeWritten_data();
    void volumeWritten();
    void buttonsStepFromTheVolumeTheBusSet();
    void changesAreSignalled_data();
    void changesAreSignalled();
    void whatCanBeDoneInEachState_data();
    void whatCanBeDoneInEachState();
    void seeking_data();
    void seeking();
    void positionNeverPassesTheLength();
    void openUri_data();
    void openUri();
    void openUriWaitsForTheListing();
    void writesOfAnotherTypeAreRefused_data();
    void writesOfAnotherTypeAreRefused();
    void coverOfEachPlay();
    void coverFolderIsTrusted_data();
    void coverFolderIsTrusted();

private:
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {});
    QVariant property(const QString& interface, const QString& name);
    bool setProperty(const QString& name, const QVariant& value);
    void select(const QString& name);
    void settle();

    std::unique_ptr<PrivateBus> m_bus;
    // QDBusConnection has no default constructor, so this begins as an unconnected one with an
    // empty name. initTestCase() replaces it once the bus has an address.
    QDBusConnection m_client{QString()};
    // Holds the two tunes and is where the window's lists start.
    QTemporaryDir m_dir;
    // Stays empty: the folder to move to when a test needs the lists to leave the tunes.
    QTemporaryDir m_otherDir;
    QString m_previousFolder;
    // Borrowed: the engine belongs to the window in m_form. It dangles once m_form is reset, until
    // the next init() sets it again.
    ScriptedEngine* m_engine = nullptr;
    std::unique_ptr<Form1> m_form;
    // Grows with every PropertiesChanged that arrives. A test that counts signals first calls
    // settle() and then clears it, so that signals still on their way from the set-up are not
    // counted.
    QList<Change> m_changes;
    QList<qlonglong> m_seeked;
};

// The window publishes on the session bus, which is looked up once, at its
// first use: the test's own bus is set before.
void MprisTest::initTestCase() {
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), "dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    // A connection apart from the one the window publishes on, so that calls, replies and signals
    // really pass through the daemon and are marshalled. The type checks depend on that.
    m_client = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("client"));
    QVERIFY(m_client.isConnected());
    // The empty service name matches any sender, so this one match holds for each window that
    // init() makes. A slot signature that does not fit makes connect() return false, which the
    // check turns into a failure.
    QVERIFY(m_client.connect(QString(), kPath, kProperties, QStringLiteral("PropertiesChanged"),
                             this, SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    QVERIFY(m_client.connect(QString(), kPath, kPlayer, QStringLiteral("Seeked"), this,
                             SLOT(seeked(qlonglong))));
    // Quit closes the test's window, which must not end the test's event loops.
    QApplication::setQuitOnLastWindowClosed(false);

    QVERIFY(m_dir.isValid() && m_otherDir.isValid());
    for (const QString& name : {kSelected, QStringLiteral("b tune.wav")}) {
        // Empty files are enough: the tests use their names only, and the engine that would play
        // them is scripted.
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_previousFolder = QDir::currentPath();
    QDir::setCurrent(m_dir.path()); // where the window's lists start
}

void MprisTest::cleanupTestCase() {
    // Leaves the temporary folder before the destructor of m_dir deletes it, so the process does
    // not end up in a folder that is gone.
    QDir::setCurrent(m_previousFolder);
}

void MprisTest::init() {
    auto engine = std::make_unique<ScriptedEngine>();
    // Taken before the move below, after which the local pointer is null.
    m_engine = engine.get();
    m_form = std::make_unique<Form1>(std::move(engine));
    // A message from the window fails the test at once. QFAIL returns from the lambda only, so the
    // window's code runs on after it and the failure is just recorded.
    m_form->showMessage = [](const QString& prompt) { QFAIL(qPrintable(prompt)); };
    // The folder is listed in the background. Until the name has appeared, select() would have
    // nothing to select.
    QTRY_VERIFY(m_form->File1().fileNames().contains(kSelected));
    QTRY_VERIFY(m_client.interface()->isServiceRegistered(kBusName));
    // First everything the new window has signalled arrives, then it is thrown away. Cleared
    // without settling, a late signal of the start could be counted as the test's own.
    settle();
    m_changes.clear();
    m_seeked.clear();
}

void MprisTest::cleanup() {
    // Destroys the window and the engine with it. A test may have done so already, as
    // coverOfEachPlay() does; then this does nothing.
    m_form.reset();
    // The name has to be free before the next init(): otherwise the next window would find it
    // taken and publish under its instance name, while call() goes on addressing kBusName.
    QTRY_VERIFY(!m_client.interface()->isServiceRegistered(kBusName));
}

// The reply to a call of the window's player. A signal it sent before the
// reply is delivered before the reply's watcher says so.
QDBusMessage MprisTest::call(const QString& interface, const QString& method,
                             const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kBusName, kPath, interface, method);
    message.setArguments(arguments);
    // The call is asynchronous and the spy's wait() runs the event loop, in which the window in
    // this same thread receives the call and answers it.
    QDBusPendingCallWatcher watcher(m_client.asyncCall(message));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    // No reply within 10 s becomes an error message, so the callers, which check for ReplyMessage,
    // fail instead of hanging.
    if (!finished.wait(10'000))
        return QDBusMessage::createError(QStringLiteral("test.Timeout"), method);
    return watcher.reply();
}

QVariant MprisTest::property(const QString& interface, const QString& name) {
    // Get answers with a D-Bus variant, which QtDBus hands over as a QDBusVariant; the value is
    // inside it. On an error reply or a timeout the result is an invalid QVariant.
    const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool MprisTest::setProperty(const QString& name, const QVariant& value) {
    // Set takes its value as a D-Bus variant, so the value is wrapped in a QDBusVariant. A bare
    // double would go out as "d", the call would have the signature ssd instead of ssv, and the
    // method would not be found.
    const QDBusMessage reply = call(kProperties, QStringLiteral("Set"),
                                    {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
    // True means that the write was accepted, not that it changed anything: writing a NaN volume
    // is also answered with a plain reply.
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The check catches a name that the list did not take. It returns from this helper only, so a test
// goes on after the failure has been recorded.
void MprisTest::select(const QString& name) {
    m_form->File1().setFileName(name);
    QCOMPARE(m_form->File1().fileName(), name);
}

// Every signal the window's player sent so far has arrived.
void MprisTest::settle() {
    // D-Bus keeps the messages of one sender in order, so once the answer to Ping is here, earlier
    // signals are too. That makes it possible to check that no signal was sent, which waiting for
    // one cannot show.
    QCOMPARE(call(QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")).type(),
             QDBusMessage::ReplyMessage);
}

void MprisTest::takesItsNameAndASecondPlayerTheInstanceName() {
    // A bus name belongs to a connection and not to a process, so a second connection can play the
    // second player beside the test's window.
    QDBusConnection second =
        QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("second player"));
    QVERIFY(second.isConnected());
    LooseWindow loose;
    {
        // Lives in a block of its own, so that its destructor runs before the check that the
        // instance name is free again.
        MediaPlayer2 player(loose.parts());
        // Publishing succeeds although the plain name is taken by the window; the player takes the
        // instance name instead. In a process numbered 4242, that is kBusName followed by
        // ".instance4242".
        QVERIFY(player.publish(second));
        const QString instance =
            kBusName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        QCOMPARE(player.busName(), instance);
        QVERIFY(m_client.interface()->isServiceRegistered(instance));
        QVERIFY(m_client.interface()->isServiceRegistered(kBusName));
    }
    QTRY_VERIFY(!m_client.interface()->isServiceRegistered(
        kBusName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())));
    // Qt keeps a named connection open until it is disconnected by name; letting the variable go
    // out of scope would not close it.
    QDBusConnection::disconnectFromBus(QStringLiteral("second player"));
}

void MprisTest::withNoBusSaysNothing() {
    LooseWindow loose;
    MediaPlayer2 player(loose.parts());
    // Starts as true, so that only a false returned by publish() can satisfy the check below.
    bool published = true;
    {
        // Covers both calls and nothing else. The handler is restored at the end of the block,
        // before the checks, and messagesSeen is still filled when they read it.
        const PrintedMessages printed;
        // Asking for a connection by a name never connected gives one that is not connected, which
        // stands for a desktop without a session bus.
        published = player.publish(QDBusConnection(QStringLiteral("no such bus")));
        // A refresh must also be silent on a player that was never published, since the window may
        // go on changing without a bus.
        player.refresh();
    }
    QVERIFY(!published);
    QVERIFY(player.busName().isEmpty());
    QCOMPARE(messagesSeen, QStringList());
}

void MprisTest::applicationProperties() {
    const QDBusMessage reply = call(kProperties, QStringLiteral("GetAll"), {kRoot});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap all = demarshalMap(reply.arguments().constFirst());
    // The whole map is compared, so a property too many fails as well as one missing or of another
    // value. A change to the list of MIME types or schemes has to be made here too.
    const QVariantMap expected{
        {QStringLiteral("CanQuit"), true},
        {QStringLiteral("CanRaise"), true},
        {QStringLiteral("HasTrackList"), false},
        {QStringLiteral("Identity"), QStringLiteral("VORTELAN")},
        {QStringLiteral("DesktopEntry"), QStringLiteral("org.vortelan.Vortelan")},
        {QStringLiteral("SupportedUriSchemes"), QStringList{QStringLiteral("file")}},
        {QStringLiteral("SupportedMimeTypes"),
         QStringList{QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-wav"),
                     QStringLiteral("audio/wav")}},
    };
    QCOMPARE(all, expected);
}

// The player answers Properties itself but adds nothing to what QtDBus tells
// of the object; the Player's writable properties keep their types.
void MprisTest::introspectionListsEachInterfaceOnce() {
    const QDBusMessage reply =
        call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString xml = reply.arguments().constFirst().toString();
    // Exactly one: a count of 0 means the interface is not described, and 2 that it is described
    // twice, once by QtDBus and once by the player.
    for (const QString& interface : {kRoot, kPlayer, kProperties})
        QCOMPARE(xml.count(QStringLiteral("<interface name=\"%1\">").arg(interface)), 1);
    // Compared as text, with the attributes in the order in which QtDBus writes them. The access
    // "readwrite" is what lets generic clients offer to set the value.
    QVERIFY(
        xml.contains(QStringLiteral(R"(<property name="Volume" type="d" access="readwrite"/>)")));
    QVERIFY(xml.contains(QStringLiteral(R"(<property name="Rate" type="d" access="readwrite"/>)")));
    QVERIFY(xml.contains(QStringLiteral(R"(<signal name="Seeked">)")));
}

// Whether it is then active is the window system's to say: the offscreen
// platform does not activate a window shown again.
void MprisTest::raiseShowsAndQuitCloses() {
    // Shown and exposed first, then hidden, so that it is Raise that makes the window visible and
    // not its first showing.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->hide();
    QCOMPARE(call(kRoot, QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
    QVERIFY(m_form->isVisible());
    // The reply still has to arrive although the call closes the window. That works because
    // closing the last window does not end the event loops here.
    QCOMPARE(call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!m_form->isVisible());
}

// Each row gives a method, what the engine says of its state, the selected file and the exact
// requests that the engine must then have logged. An empty log means that the method does nothing,
// and it must still be answered without an error.
void MprisTest::methodsInEachState_data() {
    QTest::addColumn<QString>("method");
    // The engine's answers to successive reads of its state; the last repeats.
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("log");

    const QString path = QDir(m_dir.path()).filePath(kSelected);
    // The log line for a file given to the engine: "URL=" and the full path, here ending in "/a
    // tune.mp3".
    const QStringList plays{QStringLiteral("URL=") + path};
    // At the first press the play button writes twice, the engine not yet playing.
    const QStringList firstPlays = plays + plays;
    const QStringList pause{QStringLiteral("pause")};
    const QStringList resume{QStringLiteral("play")};
    const QList<int> playing{wmppsPlaying};
    const QList<int> paused{wmppsPaused};

    QTest::newRow("PlayPause playing") << "PlayPause" << playing << kSelected << pause;
    QTest::newRow("PlayPause paused") << "PlayPause" << paused << kSelected << resume;
    // Only this state takes two writes of the URL; in the stopped, ended, opening and unplayable
    // states below one write is enough.
    QTest::newRow("PlayPause nothing opened yet")
        << "PlayPause" << QList<int>{wmppsUndefined} << kSelected << firstPlays;
    QTest::newRow("PlayPause ended")
        << "PlayPause" << QList<int>{wmppsStopped} << kSelected << plays;
    QTest::newRow("PlayPause just ended")
        << "PlayPause" << QList<int>{wmppsMediaEnded} << kSelected << plays;
    QTest::newRow("PlayPause opening")
        << "PlayPause" << QList<int>{wmppsTransitioning} << kSelected << plays;
    QTest::newRow("PlayPause unplayable")
        << "PlayPause" << QList<int>{wmppsReady} << kSelected << plays;
    QTest::newRow("PlayPause nothing selected")
        << "PlayPause" << QList<int>{wmppsStopped} << QString() << QStringList();
    // Resuming acts on the file that is already open, so it needs no selection, unlike starting
    // one in the row before.
    QTest::newRow("PlayPause paused, nothing selected")
        << "PlayPause" << paused << QString() << resume;

    QTest::newRow("Play playing: no refusal") << "Play" << playing << kSelected << QStringList();
    QTest::newRow("Play paused resumes") << "Play" << paused << kSelected << resume;
    QTest::newRow("Play ended") << "Play" << QList<int>{wmppsStopped} << kSelected << plays;
    QTest::newRow("Play nothing opened yet")
        << "Play" << QList<int>{wmppsUndefined} << kSelected << firstPlays;
    // The engine may report the first write playing at once; the play button
    // would then refuse with its box, which the bus never shows.
    QTest::newRow("Play at once playing: no refusal")
        << "Play" << QList<int>{wmppsUndefined, wmppsUndefined, wmppsPlaying} << kSelected << plays;
    QTest::newRow("Play nothing selected")
        << "Play" << QList<int>{wmppsUndefined} << QString() << QStringList();

    QTest::newRow("Pause playing") << "Pause" << playing << kSelected << pause;
    QTest::newRow("Pause paused") << "Pause" << paused << kSelected << QStringList();
    QTest::newRow("Pause ended") << "Pause" << QList<int>{wmppsStopped} << kSelected
                                 << QStringList();
    // Stop is expected to pause: the engine is asked for "pause", so the place in the file is
    // kept.
    QTest::newRow("Stop playing pauses") << "Stop" << playing << kSelected << pause;
    QTest::newRow("Stop paused") << "Stop" << paused << kSelected << QStringList();
    QTest::newRow("Stop nothing opened yet")
        << "Stop" << QList<int>{wmppsUndefined} << kSelected << QStringList();

    // The media cannot seek: Seek and SetPosition do nothing either.
    for (const char* method : {"Next", "Previous", "Seek", "SetPosition"}) {
        // addRow formats the name, which gives each of the four methods a row for a playing and
        // one for an ended media, for example "Seek ended".
        QTest::addRow("%s playing", method) << method << playing << kSelected << QStringList();
        QTest::addRow("%s ended", method)
            << method << QList<int>{wmppsStopped} << kSelected << QStringList();
    }
}

void MprisTest::methodsInEachState() {
    QFETCH(QString, method);
    QFETCH(QList<int>, states);
    QFETCH(QString, selected);
    QFETCH(QStringList, log);

    // An empty name leaves the list as init() left it, with nothing selected.
    if (!selected.isEmpty())
        select(selected);
    // The listener is not called, so the player is not told of this state: the method has to ask
    // the engine itself when it is called.
    m_engine->states = states;
    // Counts the reads answered from the list. The window has read the state before, so without
    // the reset the rows with several states would start somewhere in the middle.
    m_engine->stateReads = 0;
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    m_engine->info = playNumber(1);
    // Cleared last, so that only requests caused by the call are compared.
    m_engine->log.clear();
    const QDBusMessage reply = call(kPlayer, method, argumentsOf(method));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(m_engine->log, log);
}

// The types desktop widgets and playerctl read, as the bus carries them.
void MprisTest::typesAreExact() {
    select(kSelected);
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    m_engine->info = {.play = 3,
                      .title = QStringLiteral("Title"),
                      .artists = {QStringLiteral("Artist")},
                      .album = QStringLiteral("Album"),
                      .length = 215'500'000us};
    m_engine->currentPosition = 12'345'678us;

    // The type is compared before the value because QVariant converts freely: an int32 position
    // would pass toLongLong() unnoticed, while a client that expects an int64 would not take it.
    const QVariant position = property(kPlayer, QStringLiteral("Position"));
    QCOMPARE(position.metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(position.toLongLong(), 12'345'678);
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).metaType(), QMetaType::fromType<double>());
    QCOMPARE(property(kPlayer, QStringLiteral("Rate")).metaType(), QMetaType::fromType<double>());

    const QVariant metadata = property(kPlayer, QStringLiteral("Metadata"));
    QVERIFY(metadata.canConvert<QDBusArgument>());
    // Checked before the map is read, since demarshalling moves the argument on and its signature
    // would then no longer be that of the dictionary.
    QCOMPARE(metadata.value<QDBusArgument>().currentSignature(), QStringLiteral("a{sv}"));
    const QVariantMap map = demarshalMap(metadata);
    // The track id has to be an object path ("o"). A string with the same text would look right
    // when printed but has another type on the bus.
    QCOMPARE(map.value(QStringLiteral("mpris:trackid")).metaType(),
             QMetaType::fromType<QDBusObjectPath>());
    QCOMPARE(map.value(QStringLiteral("mpris:length")).metaType(),
             QMetaType::fromType<qlonglong>());
    // 215.5 s are 215'500'000 microseconds: the half second survives, so the length is not cut to
    // whole seconds.
    QCOMPARE(map.value(QStringLiteral("mpris:length")).toLongLong(), 215'500'000);
    QCOMPARE(map.value(QStringLiteral("xesam:artist")).metaType(),
             QMetaType::fromType<QStringList>());
    QCOMPARE(map.value(QStringLiteral("xesam:url")).metaType(), QMetaType::fromType<QString>());
    QCOMPARE(property(kRoot, QStringLiteral("SupportedUriSchemes")).metaType(),
             QMetaType::fromType<QStringList>());
}

// These rows call mediaMetadata() directly, without the bus, so the expected maps hold plain
// values. A key that has no value is expected to be absent, and not present but empty.
void MprisTest::metadataOfTheMedia_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<MediaInfo>("info");
    QTest::addColumn<QVariantMap>("expected");

    const auto track = [](unsigned play) {
        return QVariant::fromValue(
            QDBusObjectPath(QStringLiteral("/org/vortelan/Vortelan/Play/%1").arg(play)));
    };
    const QString id = QStringLiteral("mpris:trackid");
    const QString url = QStringLiteral("xesam:url");
    const QString title = QStringLiteral("xesam:title");

    // The standard's path for "no track". It is the only entry, so a client gets a valid track id
    // even before anything has been opened.
    QTest::newRow("nothing opened")
        << QString() << MediaInfo{}
        << QVariantMap{{id, QVariant::fromValue(QDBusObjectPath(
                                QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    QTest::newRow("tags and length")
        << QStringLiteral("/music/a tune.mp3")
        << MediaInfo{.play = 7,
                     .title = QStringLiteral("Überlied"),
                     .artists = {QStringLiteral("One"), QStringLiteral("Two")},
                     .album = QStringLiteral("Album"),
                     .length = 215'000'000us}
        << QVariantMap{{id, track(7)},
                       {url, QStringLiteral("file:///music/a%20tune.mp3")},
                       {title, QStringLiteral("Überlied")},
                       {QStringLiteral("xesam:artist"),
                        QStringList{QStringLiteral("One"), QStringLiteral("Two")}},
                       {QStringLiteral("xesam:album"), QStringLiteral("Album")},
                       {QStringLiteral("mpris:length"), qlonglong(215'000'000)}};
    // No artist, album or length is expected either: those keys appear only when the media has
    // them. The title is there in each row with a file, so a client has something to show.
    QTest::newRow("no tags: the file's name")
        << QStringLiteral("/music/b tune.wav") << playNumber(2)
        << QVariantMap{{id, track(2)},
                       {url, QStringLiteral("file:///music/b%20tune.wav")},
                       {title, QStringLiteral("b tune.wav")}};
    QTest::newRow("length only") << QStringLiteral("/music/b.wav") << playNumber(2, 1'500'000us)
                                 << QVariantMap{
                                        {id, track(2)},
                                        {url, QStringLiteral("file:///music/b.wav")},
                                        {title, QStringLiteral("b.wav")},
                                        {QStringLiteral("mpris:length"), qlonglong(1'500'000)}};
    // The URL escapes the UTF-8 bytes one by one: Ü is C3 9C and gives %C3%9C, ♪ is E2 99 AA and
    // gives %E2%99%AA. The title keeps the characters.
    QTest::newRow("a UTF-8 name")
        << QStringLiteral("/music/Ünïcode ♪.mp3") << playNumber(1)
        << QVariantMap{{id, track(1)},
                       {url, QStringLiteral("file:///music/%C3%9Cn%C3%AFcode%20%E2%99%AA.mp3")},
                       {title, QStringLiteral("Ünïcode ♪.mp3")}};
    // Left as they are, "#" and "?" would end the path and begin a fragment or a query, and "%"
    // would begin an escape. They become %23, %3F and %25, and "&" is expected as %26.
    QTest::newRow("characters a URL reserves")
        << QStringLiteral("/music/50% #1?&.mp3") << playNumber(1)
        << QVariantMap{{id, track(1)},
                       {url, QStringLiteral("file:///music/50%25%20%231%3F%26.mp3")},
                       {title, QStringLiteral("50% #1?&.mp3")}};
    // The URL and the title part ways here. The URL must lead back to the file, so it carries the
    // byte itself as %E9; the title is a D-Bus string, which has to be valid UTF-8, so the byte
    // becomes U+FFFD.
    QTest::newRow("a name that is not UTF-8")
        << decodeFileName("/music/caf\xe9.wav") << playNumber(1)
        << QVariantMap{{id, track(1)},
                       {url, QStringLiteral("file:///music/caf%E9.wav")},
                       {title, QStringLiteral("caf\uFFFD.wav")}};
    QTest::newRow("joined at the root") << QStringLiteral("//song.mp3") << playNumber(1)
                                        << QVariantMap{{id, track(1)},
                                                       {url, QStringLiteral("file:///song.mp3")},
                                                       {title, QStringLiteral("song.mp3")}};
    // The path ends in a slash because no name follows the folder. Both the URL and the title drop
    // it, otherwise the title would be empty.
    QTest::newRow("played with nothing selected: the folder")
        << QStringLiteral("/music/") << playNumber(1)
        << QVariantMap{{id, track(1)},
                       {url, QStringLiteral("file:///music")},
                       {title, QStringLiteral("music")}};
}

void MprisTest::metadataOfTheMedia() {
    QFETCH(QString, path);
    QFETCH(MediaInfo, info);
    QFETCH(QVariantMap, expected);
    QCOMPARE(mediaMetadata(path, info), expected);
}

// The engine counts from 0 to 100 and the bus from 0.0 to 1.0, so 30 reads as 0.3. Anything above
// 100 reads as 1.0.
void MprisTest::volumeRead_data() {
    QTest::addColumn<int>("engine");
    QTest::addColumn<double>("bus");
    QTest::newRow("silent") << 0 << 0.0;
    QTest::newRow("at start") << 50 << 0.5;
    QTest::newRow("30") << 30 << 0.3;
    QTest::newRow("full") << 100 << 1.0;
    QTest::newRow("over full, as no engine reads") << 130 << 1.0;
}

void MprisTest::volumeRead() {
    QFETCH(int, engine);
    QFETCH(double, bus);
    // Set without calling the listener: the property must give what the engine says now and not a
    // value kept from the last change.
    m_engine->currentVolume = engine;
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).toDouble(), bus);
}

void MprisTest::volumeWritten_data() {
    QTest::addColumn<double>("written");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<double>("readBack");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("0.3") << 0.3 << QStringList{"volume=30"} << 0.3;
    // 0.454 is 45.4 on the engine's scale and goes to 45; 0.456 is 45.6 and goes to 46. The bus
    // then reads the rounded value and not the one written, 0.45 and 0.46.
    QTest::newRow("rounded down") << 0.454 << QStringList{"volume=45"} << 0.45;
    QTest::newRow("rounded up") << 0.456 << QStringList{"volume=46"} << 0.46;
    QTest::newRow("silent") << 0.0 << QStringList{"volume=0"} << 0.0;
    QTest::newRow("below silent") << -0.5 << QStringList{"volume=0"} << 0.0;
    QTest::newRow("above full") << 1.7 << QStringList{"volume=100"} << 1.0;
    // The value has to be limited before it becomes an integer: converting a double that does not
    // fit an int is undefined in C++. The same holds for infinity below.
    QTest::newRow("huge") << 1e300 << QStringList{"volume=100"} << 1.0;
    QTest::newRow("minus infinity") << -infinity << QStringList{"volume=0"} << 0.0;
    // NaN compares false with any limit, so limiting alone does not catch it. The engine is not
    // asked for anything and the volume stays at 0.5, where each window starts.
    QTest::newRow("not a number: unchanged") << nan << QStringList() << 0.5;
}

void MprisTest::volumeWritten() {
    QFETCH(double, written);
    QFETCH(QStringList, log);
    QFETCH(double, readBack);
    m_engine->log.clear();
    QVERIFY(setProperty(QStringLiteral("Volume"), written));
    QCOMPARE(m_engine->log, log);
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).toDouble(), readBack);
}

// The buttons step by 10 from the engine's volume: 30 set by the bus, 40 after one step up, then
// 30 and 20 after two steps down. A button that kept a count of its own would go on from 50
// instead.
void MprisTest::buttonsStepFromTheVolumeTheBusSet() {
    QVERIFY(setProperty(QStringLiteral("Volume"), 0.3));
    m_form->volumeUp().click();
    QCOMPARE(m_engine->currentVolume, 40);
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).toDouble(), 0.4);
    m_form->volumeDown().click();
    m_form->volumeDown().click();
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).toDouble(), 0.2);
    QStringList told;
    // The bus's own write is told like a click, and the two clicks down, made without a bus call
    // in between, are told one by one, as 0.3 and 0.2. The last property() call has already
    // brought in their signals.
    for (const Change& change : m_changes)
        told << QString::number(change.changed.value(QStringLiteral("Volume")).toDouble());
    QCOMPARE(told, (QStringList{"0.3", "0.4", "0.3", "0.2"}));
}

// Each cause, from a file selected (but where the cause is its selection) and
// playing or ended at volume 50, as steps; the bus is to be told of exactly
// what changed, in one signal per step that changed something the user can
// tell apart, or of nothing.
void MprisTest::changesAreSignalled_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<QVariantMap>>("signalled");
    // Copied into ints because a row's values must have exactly the type of the column, and the
    // column is declared as int.
    const int playing = wmppsPlaying;
    const int ended = wmppsStopped;
    using Signals = QList<QVariantMap>;

    const QString status = QStringLiteral("PlaybackStatus");
    const QString canPause = QStringLiteral("CanPause");
    const QString canPlay = QStringLiteral("CanPlay");
    const QString canSeek = QStringLiteral("CanSeek");
    const QString metadata = QStringLiteral("Metadata"); // compared by its title and length
    const QString stopped = QStringLiteral("Stopped");
    const QString playingNow = QStringLiteral("Playing");
    const QString paused = QStringLiteral("Paused");
    const QVariant other = QStringLiteral("b tune.wav");
    // Splits at the spaces into the words that changesAreSignalled() carries out: "pauses other
    // opens" is three steps.
    const auto steps = [](const char* text) { return QString::fromLatin1(text).split(u' '); };

    // Two properties change together and come in one signal. CanPlay is not among them: the file
    // is still selected and can be played again.
    QTest::newRow("the file ends by itself")
        << playing << steps("ends") << Signals{{{status, stopped}, {canPause, false}}};
    QTest::newRow("the engine pauses: it can still pause, that is resume")
        << playing << steps("pauses") << Signals{{{status, paused}}};
    QTest::newRow("the tags arrive")
        << playing << steps("tags") << Signals{{{metadata, QStringLiteral("Tagged")}}};
    // The new play number alone changes the track id, so the metadata is told again although the
    // file, its title and the status are the same.
    QTest::newRow("the same file played again")
        << playing << steps("again") << Signals{{{metadata, QStringLiteral("a tune.mp3")}}};
    QTest::newRow("another file, still opening: nothing yet")
        << playing << steps("other") << Signals{};
    QTest::newRow("another file opens: Playing throughout, its metadata once")
        << playing << steps("other opens") << Signals{{{metadata, other}}};
    // Four steps but two signals: "other" waits for "opens", "length" is told by itself, and
    // "nothing" adds none. The second signal is recognised by its length of 20 s.
    QTest::newRow("a later exact length: once more, and only then")
        << playing << steps("other opens length nothing")
        << Signals{{{metadata, other}}, {{metadata, qlonglong(20'000'000)}}};
    // A file that fails is still the current media, so its metadata is told together with the
    // stop.
    QTest::newRow("another file that cannot open")
        << playing << steps("other fails")
        << Signals{{{status, stopped}, {canPause, false}, {metadata, other}}};
    QTest::newRow("opening after the end reads Stopped until it plays")
        << ended << steps("other opens")
        << Signals{{{status, playingNow}, {canPause, true}, {metadata, other}}};
    QTest::newRow("opening from paused")
        << playing << steps("pauses other opens")
        << Signals{{{status, paused}}, {{status, playingNow}, {metadata, other}}};
    QTest::newRow("a media that can seek") << ended << steps("seekable opens")
                                           << Signals{{{status, playingNow},
                                                       {canPause, true},
                                                       {canSeek, true},
                                                       {metadata, QStringLiteral("a tune.mp3")}}};
    // Pausing leaves CanSeek and CanPause alone, so only the status is told. The end takes both
    // away, and since the file did not change, the metadata is not sent again.
    QTest::newRow("a media that can seek, paused and ended")
        << ended << steps("seekable opens pauses ends")
        << Signals{{{status, playingNow},
                    {canPause, true},
                    {canSeek, true},
                    {metadata, QStringLiteral("a tune.mp3")}},
                   {{status, paused}},
                   {{status, stopped}, {canPause, false}, {canSeek, false}}};
    QTest::newRow("+ clicked") << playing << steps("up")
                               << Signals{{{QStringLiteral("Volume"), 0.6}}};
    QTest::newRow("the bus sets the volume")
        << playing << steps("bus-volume") << Signals{{{QStringLiteral("Volume"), 0.25}}};
    QTest::newRow("the bus pauses") << playing << steps("bus-pause") << Signals{{{status, paused}}};
    // While something plays, CanPlay holds without a selection, since a later pause can be
    // resumed. In the next row nothing is open to resume, so the same step does change it.
    QTest::newRow("the selection is cleared while playing")
        << playing << steps("unselect") << Signals{};
    QTest::newRow("the selection is cleared after the end")
        << ended << steps("unselect") << Signals{{{canPlay, false}}};
    QTest::newRow("another folder listed after the end")
        << ended << steps("other-folder") << Signals{{{canPlay, false}}};
    QTest::newRow("a file selected after the end")
        << ended << steps("select") << Signals{{{canPlay, true}}};
    // A moving position is not told through PropertiesChanged: clients ask for it or count on by
    // themselves, and jumps have their own signal, Seeked.
    QTest::newRow("the position moves") << playing << steps("moves") << Signals{};
    QTest::newRow("the engine calls with nothing new") << playing << steps("nothing") << Signals{};
}

void MprisTest::changesAreSignalled() {
    QFETCH(int, start);
    QFETCH(QStringList, steps);
    QFETCH(QList<QVariantMap>, signalled);

    // The list is searched for the whole word, so "unselect" does not count. Only the row that
    // tests selecting a file starts without one.
    if (!steps.contains(u"select"))
        select(kSelected);
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    m_engine->info = playNumber(1);
    m_engine->states = {start};
    // Tells the player of the starting state. The signals this causes are let in and cleared just
    // below, so the steps are measured against a player that already knows the start.
    m_engine->listener();
    settle();
    m_changes.clear();

    // What a change in the engine looks like to the player: the state reads differently from now
    // on, and the listener is called. A list of one state gives the same answer to every read.
    const auto engineChanges = [this](int state) {
        m_engine->states = {state};
        m_engine->listener();
    };
    for (const QString& step : steps) {
        if (step == u"ends") {
            engineChanges(wmppsStopped);
        } else if (step == u"pauses") {
            engineChanges(wmppsPaused);
        } else if (step == u"tags") {
            // The play number stays the same, so the player has to notice that the tags differ and
            // cannot rely on a new track id.
            m_engine->info.title = QStringLiteral("Tagged");
            m_engine->listener();
        } else if (step == u"again") {
            m_engine->info = playNumber(2);
            m_engine->listener();
        } else if (step == u"other") {
            // URL and info are in place before the listener hears of the new state. From here on
            // reads describe the new file, yet nothing may be told while it is opening.
            m_engine->url = QDir(m_dir.path()).filePath(QStringLiteral("b tune.wav"));
            m_engine->info = playNumber(2);
            engineChanges(wmppsTransitioning);
        } else if (step == u"seekable") {
            m_engine->info = playNumber(2, 30s);
            m_engine->info.seekable = true;
            // The same text as the file's name, so the signal is expected with this title whether
            // it is taken from the tags or from the name.
            m_engine->info.title = QStringLiteral("a tune.mp3");
            engineChanges(wmppsTransitioning);
        } else if (step == u"opens") {
            engineChanges(wmppsPlaying);
        } else if (step == u"fails") {
            engineChanges(wmppsReady);
        } else if (step == u"length") {
            m_engine->info.length = 20s;
            m_engine->listener();
        } else if (step == u"up") {
            m_form->volumeUp().click();
        } else if (step == u"bus-volume") {
            QVERIFY(setProperty(QStringLiteral("Volume"), 0.25));
        } else if (step == u"bus-pause") {
            // The engine answers the pause; it tells of it later, from its loop.
            m_engine->states = {wmppsPlaying, wmppsPlaying, wmppsPaused};
            m_engine->stateReads = 0;
            QCOMPARE(call(kPlayer, QStringLiteral("Pause")).type(), QDBusMessage::ReplyMessage);
            // By now the pause may have been told already. The row expects one signal in all, so
            // this second notice must not repeat it.
            m_engine->listener();
        } else if (step == u"select") {
            select(kSelected);
        } else if (step == u"unselect") {
            m_form->File1().setFileName(QString());
        } else if (step == u"other-folder") {
            m_form->File1().setPath(m_otherDir.path());
            // The new folder is listed in the background; settling before that ends could miss a
            // change that comes with the listing.
            QTRY_VERIFY(!m_form->File1().isListing());
        } else if (step == u"moves") {
            m_engine->currentPosition = 5s;
            m_engine->listener();
        } else if (step == u"nothing") {
            m_engine->listener();
        } else {
            // A misspelt step fails the row; without this it would do nothing and a row that
            // expects no signal would pass.
            QFAIL(qPrintable(step));
        }
        // After every step, so that each step's changes are out before the next one begins and the
        // signals come in the order of the steps.
        settle();
    }

    // Compared first, since the loop below indexes m_changes by the rows' count and would run past
    // its end if signals were missing.
    QCOMPARE(m_changes.size(), signalled.size());
    for (qsizetype i = 0; i < signalled.size(); ++i) {
        const Change& change = m_changes.at(i);
        const QVariantMap& expected = signalled.at(i);
        QCOMPARE(change.interface, kPlayer);
        // Changed values are sent along with their names and not merely named as outdated, so
        // clients need not ask again.
        QCOMPARE(change.invalidated, QStringList());
        // Both key lists come sorted from their maps, so they compare directly. A property told
        // without having changed fails here.
        QCOMPARE(change.changed.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QVariant told = change.changed.value(it.key());
            if (it.key() != u"Metadata") {
                QCOMPARE(told, it.value());
                continue;
            }
            const QVariantMap map = demarshalMap(told);
            // The whole metadata: the URL, and the title from the tags or the name.
            QVERIFY(map.contains(QStringLiteral("xesam:url")));
            // The type of the expected value chooses what is compared: a qlonglong stands for the
            // length, as in the row with the later exact length, and anything else for the title.
            if (it.value().metaType() == QMetaType::fromType<qlonglong>())
                QCOMPARE(map.value(QStringLiteral("mpris:length")), it.value());
            else
                QCOMPARE(map.value(QStringLiteral("xesam:title")), it.value());
        }
    }
}

// What the bus says can be done, read in each state of the engine; while a
// file opens, what was said before it stands.
void MprisTest::whatCanBeDoneInEachState_data() {
    // Unlike the states of methodsInEachState(), which answer successive reads, these are told to
    // the player one after another, so it can hold on to what it said before a file began to open.
    QTest::addColumn<QList<int>>("states"); // the engine's, each told in turn
    QTest::addColumn<bool>("seekable");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("canPlay");
    QTest::addColumn<bool>("canPause");
    QTest::addColumn<bool>("canSeek");

    QTest::newRow("playing") << QList<int>{wmppsPlaying} << false << true << "Playing" << true
                             << true << false;
    QTest::newRow("paused") << QList<int>{wmppsPaused} << false << true << "Paused" << true << true
                            << false;
    // CanPlay is true without a selection because Play would resume the paused file.
    QTest::newRow("paused, nothing selected")
        << QList<int>{wmppsPaused} << false << false << "Paused" << true << true << false;
    QTest::newRow("playing, can seek")
        << QList<int>{wmppsPlaying} << true << true << "Playing" << true << true << true;
    QTest::newRow("paused, can seek")
        << QList<int>{wmppsPaused} << true << true << "Paused" << true << true << true;
    // The media itself can seek, but after its end there is nothing to seek in, so CanSeek is
    // false. CanPlay comes from the selection alone, as the next row shows.
    QTest::newRow("ended, could seek")
        << QList<int>{wmppsStopped} << true << true << "Stopped" << true << false << false;
    QTest::newRow("ended, nothing selected")
        << QList<int>{wmppsStopped} << true << false << "Stopped" << false << false << false;
    QTest::newRow("could not open")
        << QList<int>{wmppsReady} << true << true << "Stopped" << true << false << false;
    // Nothing was open before, so what stands is the state of a player that has done nothing yet:
    // Stopped, and nothing can be done as nothing is selected.
    QTest::newRow("opening from the start")
        << QList<int>{wmppsTransitioning} << true << false << "Stopped" << false << false << false;
    // The last state told is "transitioning", yet everything still reads as for the file that was
    // playing. Otherwise desktop controls would flicker at each change of file.
    QTest::newRow("opening another while playing")
        << QList<int>{wmppsPlaying, wmppsTransitioning} << true << false << "Playing" << true
        << true << true;
    QTest::newRow("opening another while paused")
        << QList<int>{wmppsPaused, wmppsTransitioning} << false << true << "Paused" << true << true
        << false;
    QTest::newRow("opening after the end") << QList<int>{wmppsStopped, wmppsTransitioning} << true
                                           << true << "Stopped" << true << false << false;
}

void MprisTest::whatCanBeDoneInEachState() {
    QFETCH(QList<int>, states);
    QFETCH(bool, seekable);
    QFETCH(bool, selected);
    QFETCH(QString, status);
    QFETCH(bool, canPlay);
    QFETCH(bool, canPause);
    QFETCH(bool, canSeek);

    if (selected)
        select(kSelected);
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    m_engine->info = playNumber(1, 30s);
    m_engine->info.seekable = seekable;
    for (const int state : states) {
        // Each state gets its own call of the listener; setting just the last one would lose what
        // the player is supposed to remember.
        m_engine->states = {state};
        m_engine->listener();
    }
    QCOMPARE(property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), status);
    QCOMPARE(property(kPlayer, QStringLiteral("CanPlay")).toBool(), canPlay);
    QCOMPARE(property(kPlayer, QStringLiteral("CanPause")).toBool(), canPause);
    QCOMPARE(property(kPlayer, QStringLiteral("CanSeek")).toBool(), canSeek);
    // The same in every row: it says that the player can be controlled at all and does not follow
    // the state.
    QCOMPARE(property(kPlayer, QStringLiteral("CanControl")).toBool(), true);
}

// Seek and SetPosition on a media of 30 s at 10 s: what the engine is asked
// and what Seeked then says, or nothing.
void MprisTest::seeking_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("seekable");
    QTest::addColumn<bool>("lengthKnown");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<qlonglong>>("seeked");

    const int playing = wmppsPlaying;
    const int paused = wmppsPaused;
    // The engine is asked for a place from the start, in microseconds, also when the bus gave an
    // offset.
    const auto at = [](qlonglong us) { return QStringList{QStringLiteral("position=%1").arg(us)}; };
    const auto offset = [](qlonglong us) { return QVariantList{us}; };
    const auto to = [](unsigned play, qlonglong us) { return QVariantList{trackOf(play), us}; };
    using Seeked = QList<qlonglong>;
    constexpr qlonglong kMax = std::numeric_limits<qlonglong>::max();
    constexpr qlonglong kMin = std::numeric_limits<qlonglong>::min();

    // 10 s plus 5 s is 15 s: the engine is asked for 15'000'000, and Seeked tells that place and
    // not the offset.
    QTest::newRow("forward") << playing << true << true << "Seek" << offset(5'000'000)
                             << at(15'000'000) << Seeked{15'000'000};
    QTest::newRow("back, paused") << paused << true << true << "Seek" << offset(-4'000'000)
                                  << at(6'000'000) << Seeked{6'000'000};
    // 10 s less 20 s would be 10 s before the start; it becomes 0, and Seeked tells 0.
    QTest::newRow("back before the start: the start")
        << playing << true << true << "Seek" << offset(-20'000'000) << at(0) << Seeked{0};
    // The smallest 64-bit number has no positive counterpart, so code that negated the offset
    // would overflow here. Adding it to the position does not.
    QTest::newRow("the most negative offset: the start")
        << playing << true << true << "Seek" << offset(kMin) << at(0) << Seeked{0};
    // 10 s plus 25 s is 35 s, beyond the 30 s of the media. The engine is given the place
    // unshortened and no Seeked follows, since playing does not go on from there.
    QTest::newRow("past the end: the media ends")
        << playing << true << true << "Seek" << offset(25'000'000) << at(35'000'000) << Seeked{};
    // 10 s plus the largest offset does not fit 64 bits. The sum stops at the largest number;
    // wrapped round, it would be negative and jump to the start.
    QTest::newRow("the largest offset does not wrap")
        << playing << true << true << "Seek" << offset(kMax) << at(kMax) << Seeked{};
    // Without a length there is no end to compare with, so the place counts as reached and Seeked
    // is sent.
    QTest::newRow("forward, length not known")
        << playing << true << false << "Seek" << offset(5'000'000) << at(15'000'000)
        << Seeked{15'000'000};
    QTest::newRow("a media that cannot seek")
        << playing << false << true << "Seek" << offset(5'000'000) << QStringList() << Seeked{};
    QTest::newRow("ended") << int(wmppsStopped) << true << true << "Seek" << offset(5'000'000)
                           << QStringList() << Seeked{};

    QTest::newRow("to a place") << playing << true << true << "SetPosition" << to(1, 20'000'000)
                                << at(20'000'000) << Seeked{20'000'000};
    QTest::newRow("to a place, paused") << paused << true << true << "SetPosition"
                                        << to(1, 2'000'000) << at(2'000'000) << Seeked{2'000'000};
    QTest::newRow("to the start") << playing << true << true << "SetPosition" << to(1, 0) << at(0)
                                  << Seeked{0};
    // The boundary: exactly 30'000'000 is still taken and ends the media, while one microsecond
    // more, in the next row, is ignored. Seek differs, as it lets the engine run past the end.
    QTest::newRow("to the end: the media ends") << playing << true << true << "SetPosition"
                                                << to(1, 30'000'000) << at(30'000'000) << Seeked{};
    QTest::newRow("past the end: ignored") << playing << true << true << "SetPosition"
                                           << to(1, 30'000'001) << QStringList() << Seeked{};
    // SetPosition ignores a place before the start, where Seek goes to the start instead.
    QTest::newRow("before the start: ignored")
        << playing << true << true << "SetPosition" << to(1, -1) << QStringList() << Seeked{};
    // The media open is play 1. A client that still shows another track must not move this one, so
    // the wrong id makes the call do nothing, without an error.
    QTest::newRow("another track: ignored") << playing << true << true << "SetPosition"
                                            << to(2, 20'000'000) << QStringList() << Seeked{};
    QTest::newRow("no track: ignored")
        << playing << true << true << "SetPosition"
        << QVariantList{QVariant::fromValue(QDBusObjectPath(
                            QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))),
                        qlonglong(20'000'000)}
        << QStringList() << Seeked{};
    // 90 s would be ignored with the length of 30 s. With no length known the player cannot tell,
    // so it passes the place on.
    QTest::newRow("far on, length not known: to the engine")
        << playing << true << false << "SetPosition" << to(1, 90'000'000) << at(90'000'000)
        << Seeked{90'000'000};
    QTest::newRow("a media that cannot seek, to a place")
        << playing << false << true << "SetPosition" << to(1, 20'000'000) << QStringList()
        << Seeked{};
}

void MprisTest::seeking() {
    QFETCH(int, state);
    QFETCH(bool, seekable);
    QFETCH(bool, lengthKnown);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QStringList, log);
    QFETCH(QList<qlonglong>, seeked);

    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    m_engine->info = playNumber(1, lengthKnown ? std::optional(30s) : std::nullopt);
    m_engine->info.seekable = seekable;
    m_engine->currentPosition = 10s;
    m_engine->states = {state};
    // The player learns of the media and its state here; settling and clearing then leave only
    // what the call itself causes.
    m_engine->listener();
    settle();
    m_engine->log.clear();
    m_seeked.clear();

    QCOMPARE(call(kPlayer, method, arguments).type(), QDBusMessage::ReplyMessage);
    // Needed for the rows that expect no Seeked: only after this is it certain that none is still
    // on its way.
    settle();
    QCOMPARE(m_engine->log, log);
    QCOMPARE(m_seeked, seeked);
}

void MprisTest::positionNeverPassesTheLength() {
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    m_engine->info = playNumber(1, 9'890'000us);
    m_engine->states = {wmppsPlaying};
    m_engine->listener();
    // The engine reports 12 s in a media of 9.89 s, and the bus must say 9.89 s. The listener is
    // not called for this or for the new length, so both are looked up at each read.
    m_engine->currentPosition = 12s;
    QCOMPARE(property(kPlayer, QStringLiteral("Position")).toLongLong(), 9'890'000);
    // The length found exact later is longer: the position is free again.
    m_engine->info.length = 20s;
    QCOMPARE(property(kPlayer, QStringLiteral("Position")).toLongLong(), 12'000'000);
}

// OpenUri of each kind of URI, with the lists elsewhere and the engine
// stopped: a file that plays moves the lists to it, selects it and plays it;
// anything else is refused with InvalidArgs and changes nothing.
void MprisTest::openUri_data() {
    QTest::addColumn<QString>("uri");    // with DIR for the test's folder of tunes
    QTest::addColumn<QString>("folder"); // where the lists go, empty when refused
    QTest::addColumn<QString>("name");

    const QString tunes = QStringLiteral("DIR/tunes");
    QTest::newRow("a WAV file") << "file://DIR/tunes/b%20song.wav" << tunes << "b song.wav";
    QTest::newRow("an MP3 file, upper-case") << "file://DIR/tunes/LOUD.MP3" << tunes << "LOUD.MP3";
    QTest::newRow("localhost") << "file://localhost/DIR/tunes/b%20song.wav" << tunes
                               << "b song.wav";
    QTest::newRow("the scheme in capitals")
        << "FILE://DIR/tunes/b%20song.wav" << tunes << "b song.wav";
    QTest::newRow("no authority") << "file:DIR/tunes/b%20song.wav" << tunes << "b song.wav";
    // "./" and "deeper/../" have to be resolved before the lists move, since the folder is
    // compared with the plain path.
    QTest::newRow("dot segments") << "file://DIR/tunes/./deeper/../b%20song.wav" << tunes
                                  << "b song.wav";
    QTest::newRow("UTF-8, escaped")
        << "file://DIR/tunes/%C3%9Cn%C3%AFcode%20%E2%99%AA.mp3" << tunes << "Ünïcode ♪.mp3";
    QTest::newRow("UTF-8, as it stands")
        << "file://DIR/tunes/Ünïcode ♪.mp3" << tunes << "Ünïcode ♪.mp3";
    // The single byte E9 is not UTF-8. It must come through as the name the file list uses for
    // that file, otherwise the file could not be selected.
    QTest::newRow("a name that is not UTF-8")
        << "file://DIR/tunes/caf%E9.wav" << tunes << decodeFileName("caf\xe9.wav");
    QTest::newRow("in a folder below") << "file://DIR/tunes/deeper/c.wav"
                                       << "DIR/tunes/deeper"
                                       << "c.wav";

    const QString refused;
    QTest::newRow("another scheme") << "http://example.org/a.mp3" << refused << QString();
    QTest::newRow("no scheme") << "DIR/tunes/b song.wav" << refused << QString();
    QTest::newRow("empty") << "" << refused << QString();
    QTest::newRow("another host") << "file://example.org/DIR/tunes/b%20song.wav" << refused
                                  << QString();
    // The test's current folder has no "tunes", but the row stands for the rule that a path
    // without a leading slash is not resolved against any folder.
    QTest::newRow("a relative path") << "file:tunes/b%20song.wav" << refused << QString();
    QTest::newRow("a missing file") << "file://DIR/tunes/none.mp3" << refused << QString();
    QTest::newRow("in a missing folder") << "file://DIR/none/b.wav" << refused << QString();
    QTest::newRow("another type") << "file://DIR/tunes/notes.txt" << refused << QString();
    // The name ends like a tune but is a folder, so the ending alone must not decide.
    QTest::newRow("a folder named as a tune")
        << "file://DIR/tunes/folder.mp3" << refused << QString();
    QTest::newRow("a folder") << "file://DIR/tunes/" << refused << QString();
    QTest::newRow("a hidden file") << "file://DIR/tunes/.hidden.mp3" << refused << QString();
    QTest::newRow("a device") << "file:///dev/null" << refused << QString();
    // "%2s" is no escape, since "s" is not a hexadecimal digit. It is refused and not read as the
    // literal characters.
    QTest::newRow("a bad escape") << "file://DIR/tunes/b%2song.wav" << refused << QString();
    QTest::newRow("an escape cut short") << "file://DIR/tunes/b.wav%2" << refused << QString();
    // Decoded, this would be the path of a file that exists. An escaped slash is refused because a
    // separator must be written as one.
    QTest::newRow("an escaped separator")
        << "file://DIR%2Ftunes%2Fb%20song.wav" << refused << QString();
    // A decoded NUL would end the path early wherever it is passed on as a C string, and so name
    // another file.
    QTest::newRow("an escaped NUL") << "file://DIR/tunes/b%00song.wav" << refused << QString();
    // The file named before the "?" exists, so the query alone is the reason. A question mark that
    // belongs to a name has to be written as %3F.
    QTest::newRow("a query") << "file://DIR/tunes/b%20song.wav?x=1" << refused << QString();
    QTest::newRow("a fragment") << "file://DIR/tunes/b%20song.wav#1" << refused << QString();
    QTest::newRow("a control character") << "file://DIR/tunes/b\tsong.wav" << refused << QString();
}

void MprisTest::openUri() {
    QFETCH(QString, uri);
    QFETCH(QString, folder);
    QFETCH(QString, name);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Kept as bytes, so that the name with the byte E9 can be appended to it without passing
    // through a QString.
    const QByteArray dir = QFile::encodeName(root.path());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tunes/deeper")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tunes/folder.mp3")));
    for (const char* file : {"b song.wav", "LOUD.MP3", "Ünïcode ♪.mp3", "caf\xe9.wav", "notes.txt",
                             ".hidden.mp3", "deeper/c.wav"})
        QVERIFY(writeFile(dir + "/tunes/" + file));
    // QFETCH gives local copies, so replacing DIR here leaves the table's rows unchanged.
    uri.replace(QStringLiteral("DIR"), QString::fromUtf8(dir));
    folder.replace(QStringLiteral("DIR"), root.path());

    const QString startFolder = m_form->Dir1().path();
    select(kSelected);
    // Stopped and not undefined, because in that state the play writes the URL once, and the log
    // is compared with exactly one entry.
    m_engine->states = {wmppsStopped};
    m_engine->log.clear();
    const QDBusMessage reply = call(kPlayer, QStringLiteral("OpenUri"), {uri});

    // An empty folder marks a URI to be refused. Besides the error, the lists, the selection and
    // the engine must be as before, which shows that the URI is checked before anything is moved.
    if (folder.isEmpty()) {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QVERIFY(!reply.errorMessage().isEmpty());
        QCOMPARE(m_form->Dir1().path(), startFolder);
        QCOMPARE(m_form->File1().path(), startFolder);
        QCOMPARE(m_form->File1().fileName(), kSelected);
        QCOMPARE(m_engine->log, QStringList());
        return;
    }
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The reply comes before the file plays, since the file list must first finish listing the new
    // folder; hence the wait. Comparing the whole log also shows that the file was started only
    // once.
    QTRY_COMPARE(m_engine->log, QStringList{QStringLiteral("URL=") + folder + u'/' + name});
    QCOMPARE(m_form->Drive1().drive(), driveOfFolder(folder));
    QCOMPARE(m_form->Dir1().path(), folder);
    QCOMPARE(m_form->File1().path(), folder);
    QCOMPARE(m_form->File1().fileName(), name);
    // The window shows the name after one space.
    QCOMPARE(m_form->enemies().text(), u' ' + name);
}

// The file list shows the folder of an OpenUri after its listing: nothing is
// played before, and a move of the user's meanwhile wins. Where the lists are
// already, a file that appeared since is listed first.
void MprisTest::openUriWaitsForTheListing() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString file = root.filePath(QStringLiteral("new.wav"));
    QVERIFY(writeFile(QFile::encodeName(file)));
    LooseWindow loose;
    // In the real window a change of folder reaches the file list by itself. The loose controls
    // are not connected, so the test makes that connection.
    QObject::connect(&loose.folders, &DirectoryList::changed, &loose.files,
                     [&loose] { Dir1_Change(loose.folders, loose.files); });
    loose.engine.states = {wmppsStopped};
    MediaPlayer2 player(loose.parts());

    // An empty string says that the URI was accepted, not that the file plays already.
    QCOMPARE(player.openUri(QUrl::fromLocalFile(file).toString()), QString());
    QVERIFY(loose.files.isListing());
    QCOMPARE(loose.files.path(), root.path());
    // The listing for the URI is still running. This move takes the file list elsewhere, and the
    // file waiting to be played has to be given up.
    loose.folders.setPath(m_otherDir.path());
    QTRY_VERIFY(!loose.files.isListing());
    QCOMPARE(loose.files.path(), m_otherDir.path());
    QCOMPARE(loose.engine.log, QStringList());

    // Back in the folder of the first URI: its file must not start now either, which the empty log
    // further down confirms.
    loose.folders.setPath(root.path());
    QTRY_VERIFY(!loose.files.isListing());
    const QString newer = root.filePath(QStringLiteral("newer.wav"));
    // Written after the listing has ended, so the list does not know the file although it already
    // shows the folder.
    QVERIFY(writeFile(QFile::encodeName(newer)));
    QCOMPARE(player.openUri(QUrl::fromLocalFile(newer).toString()), QString());
    // Setting the same folder again would not be a change; the list has to be read anew all the
    // same, and nothing plays until it has been.
    QVERIFY(loose.files.isListing());
    QCOMPARE(loose.engine.log, QStringList());
    QTRY_COMPARE(loose.engine.log, QStringList{QStringLiteral("URL=") + newer});
    QCOMPARE(loose.title.text(), QStringLiteral(" newer.wav"));
}

// A value of another D-Bus type than the property's changes nothing, is
// answered InvalidArgs, and Qt prints nothing of it.
void MprisTest::writesOfAnotherTypeAreRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error"); // empty when taken
    QTest::addColumn<QStringList>("log");

    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString volume = QStringLiteral("Volume");
    const QString rate = QStringLiteral("Rate");
    QTest::newRow("Volume, a string")
        << volume << QVariant(QStringLiteral("0.5")) << invalid << QStringList();
    QTest::newRow("Volume, a boolean") << volume << QVariant(true) << invalid << QStringList();
    // The number would be in range, but an int32 is not converted: the type has to be exactly a
    // double.
    QTest::newRow("Volume, an int32") << volume << QVariant(1) << invalid << QStringList();
    QTest::newRow("Volume, an int64")
        << volume << QVariant(qlonglong(1)) << invalid << QStringList();
    QTest::newRow("Volume, an array")
        << volume << QVariant(QVariantList{1.0, 2.0}) << invalid << QStringList();
    QTest::newRow("Volume, strings")
        << volume << QVariant(QStringList{QStringLiteral("1")}) << invalid << QStringList();
    QTest::newRow("Volume, a dictionary")
        << volume << QVariant(QVariantMap{{QStringLiteral("v"), 1.0}}) << invalid << QStringList();
    QTest::newRow("Volume, a double")
        << volume << QVariant(0.3) << QString() << QStringList{"volume=30"};
    QTest::newRow("Rate, a string")
        << rate << QVariant(QStringLiteral("0")) << invalid << QStringList();
    QTest::newRow("Rate, an int32 0") << rate << QVariant(0) << invalid << QStringList();
    // A rate of 0 is taken as a request to pause, as MPRIS has it. The int32 0 above has the same
    // value and is refused for its type.
    QTest::newRow("Rate, 0.0: pause") << rate << QVariant(0.0) << QString() << QStringList{"pause"};
    // Its type would be right, so the error says that the property is read-only and not that the
    // value is invalid.
    QTest::newRow("a read-only property")
        << "PlaybackStatus" << QVariant(QStringLiteral("Paused"))
        << "org.freedesktop.DBus.Error.PropertyReadOnly" << QStringList();
    QTest::newRow("no such property")
        << "Shuffle" << QVariant(true) << "org.freedesktop.DBus.Error.UnknownProperty"
        << QStringList();
}

void MprisTest::writesOfAnotherTypeAreRefused() {
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    QFETCH(QStringList, log);

    // The rows with Rate need something that plays, otherwise 0.0 would have nothing to pause.
    m_engine->states = {wmppsPlaying};
    m_engine->log.clear();
    QDBusMessage reply;
    {
        const PrintedMessages printed;
        reply = call(kProperties, QStringLiteral("Set"),
                     {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
        // Inside the block, so that a message printed after the reply is caught as well.
        settle();
        QCOMPARE(messagesSeen, QStringList());
    }
    // A normal reply has an empty error name, which equals the empty column of the rows that are
    // taken.
    QCOMPARE(reply.errorName(), error);
    QCOMPARE(m_engine->log, log);
    if (error.isEmpty())
        return;
    QVERIFY(!reply.errorMessage().isEmpty());
    // The volume each window starts with. This round trip also brings in any signal sent before
    // it, so the count below is final.
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).toDouble(), 0.5);
    QCOMPARE(m_changes.size(), 0);
}

// Each play's picture in a file of its own, told as mpris:artUrl once, and
// gone when the next play replaces it and when the player closes.
void MprisTest::coverOfEachPlay() {
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Runs on every way out, also when a check fails and returns early; otherwise later tests
    // would look for a folder that has been deleted.
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", previous); });

    const QString art = QStringLiteral("mpris:artUrl");
    // A play as the engine tells of it. The type decides the ending of the file: image/jpeg gives
    // .jpg. An empty picture stands for a media without one.
    const auto play = [this](unsigned number, const QByteArray& picture) {
        m_engine->info = playNumber(number);
        m_engine->info.picture = picture;
        m_engine->info.pictureType = QStringLiteral("image/jpeg");
        m_engine->states = {wmppsPlaying};
        m_engine->listener();
        settle();
    };
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);

    play(1, "first picture");
    QCOMPARE(m_changes.size(), 1);
    const QString first =
        demarshalMap(m_changes.last().changed.value("Metadata")).value(art).toString();
    QVERIFY(first.startsWith(QStringLiteral("file://")));
    // The name is made of the process id and the play number: play 1 in process 4242 is
    // vortelan/cover-4242-1.jpg. Two players of the same user thus do not overwrite each other's
    // files.
    QCOMPARE(
        pathOfUrl(first),
        runtime.filePath(
            QStringLiteral("vortelan/cover-%1-1.jpg").arg(QCoreApplication::applicationPid())));
    QCOMPARE(readFile(pathOfUrl(first)), QByteArray("first picture"));
    struct stat picture {};
    QCOMPARE(::stat(QFile::encodeName(pathOfUrl(first)), &picture), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also holds. Only
    // the owner may read the picture, and only the owner may enter the folder checked below.
    QCOMPARE(picture.st_mode & 0777, 0600u);
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(runtime.filePath(QStringLiteral("vortelan"))), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, 0700u);
    QCOMPARE(demarshalMap(property(kPlayer, QStringLiteral("Metadata"))).value(art).toString(),
             first);

    // Read again, or told of anything else, the same file.
    m_engine->listener();
    // The notice before this changes nothing and must not be told. The volume then makes the
    // second signal in all, and the metadata must not be in it.
    m_engine->currentVolume = 60;
    m_engine->listener();
    settle();
    QCOMPARE(m_changes.size(), 2);
    QVERIFY(!m_changes.last().changed.contains("Metadata"));

    play(2, "second picture");
    const QString second =
        demarshalMap(m_changes.last().changed.value("Metadata")).value(art).toString();
    // A new name for each play: a client that keeps pictures by their URL would otherwise go on
    // showing the old one.
    QVERIFY(second != first);
    QVERIFY(!QFile::exists(pathOfUrl(first)));
    QCOMPARE(readFile(pathOfUrl(second)), QByteArray("second picture"));

    // Without a picture the key is left out and not sent empty, and the previous file goes all the
    // same.
    play(3, QByteArray());
    QVERIFY(!demarshalMap(m_changes.last().changed.value("Metadata")).contains(art));
    QVERIFY(!QFile::exists(pathOfUrl(second)));

    play(4, "fourth picture");
    const QString fourth =
        demarshalMap(m_changes.last().changed.value("Metadata")).value(art).toString();
    QVERIFY(QFile::exists(pathOfUrl(fourth)));
    // Destroys the window in the middle of the test to see its file removed. From here on m_engine
    // must not be used; cleanup() copes with the empty pointer.
    m_form.reset();
    QVERIFY(!QFile::exists(pathOfUrl(fourth)));
    // The folder itself may stay but must be empty. Hidden entries are listed too, so a temporary
    // file left behind would be noticed.
    QCOMPARE(QDir(runtime.filePath(QStringLiteral("vortelan")))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList());
}

// Where the player's folder is not to be trusted, or there is no runtime
// folder, no cover is shown and nothing is written.
void MprisTest::coverFolderIsTrusted_data() {
    // Names the state in which the folder is prepared. "none" matches no branch of the test, so
    // the folder does not exist yet.
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<bool>("shown");
    QTest::newRow("a new folder") << "none" << true;
    // The folder is ours but others may read it. It is used after its permissions have been
    // reduced to 0700, which the test checks at the end.
    QTest::newRow("our folder, open to others: closed") << "open" << true;
    QTest::newRow("a symlink to a folder") << "symlink" << false;
    QTest::newRow("another user's folder") << "other user" << false;
    QTest::newRow("a file in its place") << "file" << false;
    QTest::newRow("no runtime folder") << "unset" << false;
    QTest::newRow("a relative runtime folder") << "relative" << false;
    QTest::newRow("a runtime folder that is missing") << "missing" << false;
}

void MprisTest::coverFolderIsTrusted() {
    QFETCH(QString, setUp);
    QFETCH(bool, shown);

    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    QVERIFY(runtime.isValid() && elsewhere.isValid());
    const QByteArray folder = QFile::encodeName(runtime.filePath(QStringLiteral("vortelan")));
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", previous); });
    // The starting point for all rows; the last three cases below replace or remove it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    if (setUp == u"open") {
        QCOMPARE(::mkdir(folder, 0755), 0);
        // The mode given to mkdir is reduced by the process's umask; chmod sets it exactly, so the
        // folder is really open to others.
        QCOMPARE(::chmod(folder, 0755), 0);
    } else if (setUp == u"symlink") {
        // The link leads to a folder that could be written to. If it were followed, the picture
        // would turn up in "elsewhere", which is checked below.
        QCOMPARE(::symlink(QFile::encodeName(elsewhere.path()), folder), 0);
    } else if (setUp == u"other user") {
        // Giving a folder away takes root's rights, so the row is skipped for other users and not
        // failed.
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QCOMPARE(::mkdir(folder, 0700), 0);
        QCOMPARE(::chown(folder, 65534, 65534), 0);
    } else if (setUp == u"file") {
        QVERIFY(writeFile(folder));
    } else if (setUp == u"unset") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else if (setUp == u"relative") {
        qputenv("XDG_RUNTIME_DIR", "runtime");
    } else if (setUp == u"missing") {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.filePath(QStringLiteral("gone"))));
    }
    const QString previousFolder = QDir::currentPath();
    // A relative runtime folder would be looked up from here, so anything written through it would
    // also turn up in "elsewhere".
    QDir::setCurrent(elsewhere.path());
    // Declared last and so run first: the process leaves "elsewhere" before the destructor of that
    // temporary folder removes it.
    const auto back = qScopeGuard([&] { QDir::setCurrent(previousFolder); });

    CoverFile cover;
    const QString url = cover.show(1, "picture", QStringLiteral("image/png"));
    QCOMPARE(!url.isEmpty(), shown);
    const auto entries = [](const QString& path) {
        return QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    };
    // Checked in every row, also those that show the cover: nothing may be written outside the
    // runtime folder.
    QCOMPARE(entries(elsewhere.path()), QStringList());
    if (!shown)
        return;
    QCOMPARE(readFile(pathOfUrl(url)), QByteArray("picture"));
    struct stat st {};
    // lstat and not stat, so that a symlink put in the folder's place would be seen as a link and
    // fail the check for a directory.
    QCOMPARE(::lstat(folder, &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, 0700u);
}

// Makes a QApplication before the tests run, which the window and the loose controls need as they
// are widgets.
QTEST_MAIN(MprisTest)
#include "mpris_test.moc"
