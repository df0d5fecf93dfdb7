// The player on a session bus of the test's own, through the real window with
// a scripted engine: what each call does in each state, what the bus reads and
// in which types, and the PropertiesChanged told of every change, whoever made
// it.
#include "private_bus.h"
#include "scripted_engine.h"

#include "file_list.h"
#include "file_names.h"
#include "form1.h"
#include "media_player2.h"
#include "text_box.h"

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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(MediaInfo)

namespace {

const QString kBusName = QLatin1String(MediaPlayer2::kBusName);
const QString kPath = QLatin1String(MediaPlayer2::kObjectPath);
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kSelected = QStringLiteral("a tune.mp3");

// At namespace scope because qInstallMessageHandler takes a plain function pointer, so the
// handler's lambda cannot capture a local list.
QStringList messagesSeen;

// One PropertiesChanged signal as received, its three arguments in the signal's own order.
struct Change {
    QString interface;
    QVariantMap changed;
    QStringList invalidated;
};

// Leaves title, artists and album at their defaults, so the metadata must fall back to the file's
// name. Without a length, no length entry is expected either.
MediaInfo playNumber(unsigned play,
                     std::optional<std::chrono::microseconds> length = std::nullopt) {
    MediaInfo info;
    info.play = play;
    info.length = length;
    return info;
}

// A map nested in a variant arrives as a QDBusArgument still to be read, not as a QVariantMap.
// This works only on values that came over the bus.
QVariantMap demarshalMap(const QVariant& value) {
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
}

// The arguments each call of the Player interface takes.
QVariantList argumentsOf(const QString& method) {
    // QtDBus matches a call by its argument types, so they must be exact: a plain int would be
    // sent as a 32-bit value where the interface takes 64 bits. The unit is microseconds, so
    // 5'000'000 is 5 seconds.
    if (method == u"Seek")
        return {qlonglong(5'000'000)};
    if (method == u"SetPosition")
        return {
            // The track goes as an object path. A string with the same text would have another
            // D-Bus type and not match the method.
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/vortelan/Vortelan/Play/1"))),
            qlonglong(5'000'000)};
    if (method == u"OpenUri")
        return {QStringLiteral("file:///music/other.mp3")};
    // The other methods take no arguments.
    return {};
}

} // namespace

// The bus and the client connection last for the whole run, while init() and cleanup() make and
// destroy a window and its engine around each test row. Calls go out from m_client through call();
// the signals come back to propertiesChanged() and gather in m_changes.
class MprisTest : public QObject {
    Q_OBJECT

public slots:
    // Public, since QtTest runs the private slots as tests. It is connected by its signature in
    // text, so a changed parameter type must be changed in initTestCase() too.
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated) {
        m_changes.append({interface, changed, invalidated});
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void takesItsNameAndASecondPlayerTheInstanceName();
    void withNoBusSaysNothing();
    void applicationProperties();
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

private:
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {});
    QVariant property(const QString& interface, const QString& name);
    bool setProperty(const QString& name, const QVariant& value);
    void select(const QString& name);
    void settle();

    std::unique_ptr<PrivateBus> m_bus;
    QDBusConnection m_client{QString()};
    QTemporaryDir m_dir;
    // Stays empty, so listing it leaves no file that could be selected.
    QTemporaryDir m_otherDir;
    QString m_previousFolder;
    // Borrowed from m_form, which owns the engine. It dangles from the reset in cleanup() until
    // the next init().
    ScriptedEngine* m_engine = nullptr;
    std::unique_ptr<Form1> m_form;
    QList<Change> m_changes;
};

// The window publishes on the session bus, which is looked up once, at its
// first use: the test's own bus is set before.
void MprisTest::initTestCase() {
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), "dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    // The client has a connection of its own, apart from the window's, so calls and signals pass
    // through the daemon and arrive in the types another process would get.
    m_client = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("client"));
    QVERIFY(m_client.isConnected());
    // The empty service name takes the signal from any sender at this path.
    QVERIFY(m_client.connect(QString(), kPath, kProperties, QStringLiteral("PropertiesChanged"),
                             this, SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    // Quit closes the test's window, which must not end the test's event loops.
    QApplication::setQuitOnLastWindowClosed(false);

    QVERIFY(m_dir.isValid() && m_otherDir.isValid());
    for (const QString& name : {kSelected, QStringLiteral("b tune.wav")}) {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_previousFolder = QDir::currentPath();
    QDir::setCurrent(m_dir.path()); // where the window's lists start
}

void MprisTest::cleanupTestCase() {
    // Leaves the temporary folder before the destructor of m_dir removes it.
    QDir::setCurrent(m_previousFolder);
}

void MprisTest::init() {
    auto engine = std::make_unique<ScriptedEngine>();
    // Taken before the move below empties the pointer.
    m_engine = engine.get();
    m_form = std::make_unique<Form1>(std::move(engine));
    m_form->showMessage = [](const QString& prompt) { QFAIL(qPrintable(prompt)); };
    QTRY_VERIFY(m_form->File1().fileNames().contains(kSelected));
    QTRY_VERIFY(m_client.interface()->isServiceRegistered(kBusName));
    // Starting up may itself send signals. They are waited for and dropped, so a test finds only
    // the changes it caused.
    settle();
    m_changes.clear();
}

void MprisTest::cleanup() {
    m_form.reset();
    // The next init() waits for this same name to appear. Were the old registration still there,
    // that wait would pass at once, before the new window was on the bus.
    QTRY_VERIFY(!m_client.interface()->isServiceRegistered(kBusName));
}

// The reply to a call of the window's player. A signal it sent before the
// reply is delivered before the reply's watcher says so.
QDBusMessage MprisTest::call(const QString& interface, const QString& method,
                             const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kBusName, kPath, interface, method);
    message.setArguments(arguments);
    // Asynchronous because the window answers in this same thread: a blocking call would stop the
    // event loop that has to serve it. The loop runs inside the wait below.
    QDBusPendingCallWatcher watcher(m_client.asyncCall(message));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    // After 10 seconds without an answer the caller gets an error message, so its check of the
    // reply's type fails instead of the test hanging.
    if (!finished.wait(10'000))
        return QDBusMessage::createError(QStringLiteral("test.Timeout"), method);
    return watcher.reply();
}

QVariant MprisTest::property(const QString& interface, const QString& name) {
    const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
    // A failed read gives an invalid QVariant, which has none of the types that typesAreExact()
    // expects.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get returns its value wrapped in a D-Bus variant, which is taken off here.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool MprisTest::setProperty(const QString& name, const QVariant& value) {
    // Set takes its value as a variant. Without the wrapper a double would be sent as a bare
    // double and the call would not match.
    const QDBusMessage reply = call(kProperties, QStringLiteral("Set"),
                                    {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
    return reply.type() == QDBusMessage::ReplyMessage;
}

void MprisTest::select(const QString& name) {
    m_form->File1().setFileName(name);
    // Reading the name back catches a list that did not take it. A failure returns only from this
    // helper, though the test is still marked failed.
    QCOMPARE(m_form->File1().fileName(), name);
}

// Every signal the window's player sent so far has arrived.
void MprisTest::settle() {
    // QtDBus answers Ping itself, so no method of the player runs and the engine's log stays as it
    // was. The bus keeps the order of messages between two connections, so the reply comes after
    // the signals sent before it.
    QCOMPARE(call(QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")).type(),
             QDBusMessage::ReplyMessage);
}

void MprisTest::takesItsNameAndASecondPlayerTheInstanceName() {
    // A bus name belongs to a connection, and the window of init() already holds the plain one.
    // Only a request from another connection finds it taken, as a second process would.
    QDBusConnection second =
        QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("second player"));
    QVERIFY(second.isConnected());
    ScriptedEngine engine;
    FileList files;
    TextBox title;
    QWidget window;
    {
        // Declared after the objects it is given, so it is destroyed before them. The inner block
        // ends it while its connection is still open: the name must go with the player, not with
        // the connection.
        MediaPlayer2 player(engine, files, title, window);
        QVERIFY(player.publish(second));
        // With process id 1234 the name ends in ".instance1234".
        const QString instance =
            kBusName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        QCOMPARE(player.busName(), instance);
        QVERIFY(m_client.interface()->isServiceRegistered(instance));
        QVERIFY(m_client.interface()->isServiceRegistered(kBusName));
    }
    QTRY_VERIFY(!m_client.interface()->isServiceRegistered(
        kBusName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())));
    QDBusConnection::disconnectFromBus(QStringLiteral("second player"));
}

void MprisTest::withNoBusSaysNothing() {
    ScriptedEngine engine;
    FileList files;
    TextBox title;
    QWidget window;
    MediaPlayer2 player(engine, files, title, window);
    messagesSeen.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messagesSeen << text; });
    // No connection has this name, so QDBusConnection gives a disconnected one. Both the publish
    // and the later refresh must cope with it without printing a warning.
    const bool published = player.publish(QDBusConnection(QStringLiteral("no such bus")));
    player.refresh();
    // Put back before the checks: a failing check returns at once and would leave the handler
    // swallowing the output of later tests.
    qInstallMessageHandler(previous);
    QVERIFY(!published);
    QVERIFY(player.busName().isEmpty());
    QCOMPARE(messagesSeen, QStringList());
}

void MprisTest::applicationProperties() {
    // GetAll gives the whole interface in one map, so a property too many fails the comparison as
    // well as a missing or wrong one.
    const QDBusMessage reply = call(kProperties, QStringLiteral("GetAll"), {kRoot});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap all = demarshalMap(reply.arguments().constFirst());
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

// Whether it is then active is the window system's to say: the offscreen
// platform does not activate a window shown again.
void MprisTest::raiseShowsAndQuitCloses() {
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Hidden first, so that only Raise can have made it visible. Visibility is checked without a
    // further wait, so the window must have been shown, or closed, by the time the reply is in.
    m_form->hide();
    QCOMPARE(call(kRoot, QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
    QVERIFY(m_form->isVisible());
    QCOMPARE(call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!m_form->isVisible());
}

void MprisTest::methodsInEachState_data() {
    QTest::addColumn<QString>("method");
    // The engine's answers to successive reads of its state; the last repeats.
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("log");

    const QString path = QDir(m_dir.path()).filePath(kSelected);
    const QStringList plays{QStringLiteral("URL=") + path};
    // At the first press the play button writes twice, the engine not yet playing.
    const QStringList firstPlays = plays + plays;
    const QStringList pause{QStringLiteral("pause")};
    const QStringList resume{QStringLiteral("play")};
    const QList<int> playing{wmppsPlaying};
    const QList<int> paused{wmppsPaused};

    QTest::newRow("PlayPause playing") << "PlayPause" << playing << kSelected << pause;
    QTest::newRow("PlayPause paused") << "PlayPause" << paused << kSelected << resume;
    // The engine answers undefined at every read, so both writes of a first press are expected in
    // the log.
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
    // Resuming needs no selection, since the media is already open. In the row before, where it
    // has ended, the same empty selection leaves nothing to do.
    QTest::newRow("PlayPause paused, nothing selected")
        << "PlayPause" << paused << QString() << resume;

    // Play differs from PlayPause here: on a playing engine it does nothing, where PlayPause would
    // pause.
    QTest::newRow("Play playing: no refusal") << "Play" << playing << kSelected << QStringList();
    QTest::newRow("Play paused resumes") << "Play" << paused << kSelected << resume;
    QTest::newRow("Play ended") << "Play" << QList<int>{wmppsStopped} << kSelected << plays;
    // With undefined at every read the URL is written twice. In the next row the third read says
    // playing, and one write is left.
    QTest::newRow("Play nothing opened yet")
        << "Play" << QList<int>{wmppsUndefined} << kSelected << firstPlays;
    // The engine may report the first write playing at once; the play button
    // would then refuse with its box, which the bus never shows.
    QTest::newRow("Play at once playing: no refusal")
        << "Play" << QList<int>{wmppsUndefined, wmppsUndefined, wmppsPlaying} << kSelected << plays;
    QTest::newRow("Play nothing selected")
        << "Play" << QList<int>{wmppsUndefined} << QString() << QStringList();

    // Pause works one way only: on paused or ended media it logs nothing, so pressing it twice
    // does not resume.
    QTest::newRow("Pause playing") << "Pause" << playing << kSelected << pause;
    QTest::newRow("Pause paused") << "Pause" << paused << kSelected << QStringList();
    QTest::newRow("Pause ended") << "Pause" << QList<int>{wmppsStopped} << kSelected
                                 << QStringList();
    // Stop is expected to reach the engine as a pause, so the place in the file is kept and a
    // later Play resumes there.
    QTest::newRow("Stop playing pauses") << "Stop" << playing << kSelected << pause;
    QTest::newRow("Stop paused") << "Stop" << paused << kSelected << QStringList();
    QTest::newRow("Stop nothing opened yet")
        << "Stop" << QList<int>{wmppsUndefined} << kSelected << QStringList();

    // These five must be answered without an error and leave the engine alone, playing or ended.
    // The format gives row names such as "Seek playing".
    for (const char* method : {"Next", "Previous", "Seek", "SetPosition", "OpenUri"}) {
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

    // Rows with an empty name keep the window as init() made it, with nothing selected.
    if (!selected.isEmpty())
        select(selected);
    // Set after the selection, so that a state read made while selecting does not use up the
    // scripted answers. The read count starts at 0 for the same reason.
    m_engine->states = states;
    m_engine->stateReads = 0;
    m_engine->log.clear();
    const QDBusMessage reply = call(kPlayer, method, argumentsOf(method));
    // Doing nothing is still a success: an error reply fails the row even when the log is right.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(m_engine->log, log);
}

// The types desktop widgets and playerctl read, as the bus carries them.
void MprisTest::typesAreExact() {
    select(kSelected);
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    // The length is 215.5 seconds and the position below 12.345678 seconds. Neither is a whole
    // second, so a value cut to seconds or milliseconds on the way would show.
    m_engine->info = {.play = 3,
                      .title = QStringLiteral("Title"),
                      .artists = {QStringLiteral("Artist")},
                      .album = QStringLiteral("Album"),
                      .length = 215'500'000us};
    m_engine->currentPosition = 12'345'678us;

    const QVariant position = property(kPlayer, QStringLiteral("Position"));
    // The type is compared before the value, because toLongLong() would also convert a double or a
    // 32-bit integer and hide the wrong type.
    QCOMPARE(position.metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(position.toLongLong(), 12'345'678);
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).metaType(), QMetaType::fromType<double>());
    QCOMPARE(property(kPlayer, QStringLiteral("Rate")).metaType(), QMetaType::fromType<double>());

    const QVariant metadata = property(kPlayer, QStringLiteral("Metadata"));
    QVERIFY(metadata.canConvert<QDBusArgument>());
    // The signature is read while the value is still a QDBusArgument; once turned into a
    // QVariantMap it no longer tells its type on the bus.
    QCOMPARE(metadata.value<QDBusArgument>().currentSignature(), QStringLiteral("a{sv}"));
    const QVariantMap map = demarshalMap(metadata);
    QCOMPARE(map.value(QStringLiteral("mpris:trackid")).metaType(),
             QMetaType::fromType<QDBusObjectPath>());
    QCOMPARE(map.value(QStringLiteral("mpris:length")).metaType(),
             QMetaType::fromType<qlonglong>());
    QCOMPARE(map.value(QStringLiteral("mpris:length")).toLongLong(), 215'500'000);
    // A list even for the single artist set above.
    QCOMPARE(map.value(QStringLiteral("xesam:artist")).metaType(),
             QMetaType::fromType<QStringList>());
    QCOMPARE(map.value(QStringLiteral("xesam:url")).metaType(), QMetaType::fromType<QString>());
    QCOMPARE(property(kRoot, QStringLiteral("SupportedUriSchemes")).metaType(),
             QMetaType::fromType<QStringList>());
}

void MprisTest::metadataOfTheMedia_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<MediaInfo>("info");
    QTest::addColumn<QVariantMap>("expected");

    // The track id comes from the play number, not from the file: play 7 gives a path ending in
    // "/Play/7", and the same file played again gets a new id.
    const auto track = [](unsigned play) {
        return QVariant::fromValue(
            QDBusObjectPath(QStringLiteral("/org/vortelan/Vortelan/Play/%1").arg(play)));
    };
    const QString id = QStringLiteral("mpris:trackid");
    const QString url = QStringLiteral("xesam:url");
    const QString title = QStringLiteral("xesam:title");

    // With nothing opened only the track id is present, with the path that MPRIS reserves for no
    // track. URL and title are left out, not sent empty.
    QTest::newRow("nothing opened")
        << QString() << MediaInfo{}
        << QVariantMap{{id, QVariant::fromValue(QDBusObjectPath(
                                QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    // The title comes from the tag and not from the path, while the URL has the path's space as
    // %20.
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
    // The length entry is missing altogether when the length is unknown, so a client does not take
    // it for zero.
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
    // The URL carries the name's UTF-8 bytes, so Ü becomes %C3%9C and ♪ becomes %E2%99%AA. The
    // title keeps the characters.
    QTest::newRow("a UTF-8 name")
        << QStringLiteral("/music/Ünïcode ♪.mp3") << playNumber(1)
        << QVariantMap{{id, track(1)},
                       {url, QStringLiteral("file:///music/%C3%9Cn%C3%AFcode%20%E2%99%AA.mp3")},
                       {title, QStringLiteral("Ünïcode ♪.mp3")}};
    // Left as they are, # or ? would end the path early and %20 in a name would read as a space.
    // So % becomes %25, # becomes %23 and ? becomes %3F.
    QTest::newRow("characters a URL reserves")
        << QStringLiteral("/music/50% #1?&.mp3") << playNumber(1)
        << QVariantMap{{id, track(1)},
                       {url, QStringLiteral("file:///music/50%25%20%231%3F%26.mp3")},
                       {title, QStringLiteral("50% #1?&.mp3")}};
    // The lone byte E9 is not valid UTF-8. The URL keeps it as %E9 and so still names the file,
    // while the title shows the replacement character, as D-Bus strings must be valid UTF-8.
    QTest::newRow("a name that is not UTF-8")
        << decodeFileName("/music/caf\xe9.wav") << playNumber(1)
        << QVariantMap{{id, track(1)},
                       {url, QStringLiteral("file:///music/caf%E9.wav")},
                       {title, QStringLiteral("caf\uFFFD.wav")}};
    // The doubled slash becomes one in the URL.
    QTest::newRow("joined at the root") << QStringLiteral("//song.mp3") << playNumber(1)
                                        << QVariantMap{{id, track(1)},
                                                       {url, QStringLiteral("file:///song.mp3")},
                                                       {title, QStringLiteral("song.mp3")}};
    // The slash at the end is dropped, so the title is the folder's name and not empty.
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
    // Calls the function directly, without the bus, so the map is compared as it was built.
    QCOMPARE(mediaMetadata(path, info), expected);
}

void MprisTest::volumeRead_data() {
    QTest::addColumn<int>("engine");
    QTest::addColumn<double>("bus");
    QTest::newRow("silent") << 0 << 0.0;
    QTest::newRow("at start") << 50 << 0.5;
    QTest::newRow("30") << 30 << 0.3;
    QTest::newRow("full") << 100 << 1.0;
    // The engine's percentage is divided by 100 and held at 1.0, so 130 does not read as 1.3.
    QTest::newRow("over full, as no engine reads") << 130 << 1.0;
}

void MprisTest::volumeRead() {
    QFETCH(int, engine);
    QFETCH(double, bus);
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
    // The engine takes whole percents: 0.454 is 45.4 and rounds to 45, 0.456 is 45.6 and rounds to
    // 46. The bus then reads back the rounded value, not the one written.
    QTest::newRow("rounded down") << 0.454 << QStringList{"volume=45"} << 0.45;
    QTest::newRow("rounded up") << 0.456 << QStringList{"volume=46"} << 0.46;
    QTest::newRow("silent") << 0.0 << QStringList{"volume=0"} << 0.0;
    QTest::newRow("below silent") << -0.5 << QStringList{"volume=0"} << 0.0;
    QTest::newRow("above full") << 1.7 << QStringList{"volume=100"} << 1.0;
    // A hundred times this is far outside an int, and converting such a double is undefined in
    // C++. The value has to be limited before it is converted.
    QTest::newRow("huge") << 1e300 << QStringList{"volume=100"} << 1.0;
    QTest::newRow("minus infinity") << -infinity << QStringList{"volume=0"} << 0.0;
    // NaN compares false with both limits, so limiting alone would let it through. No write may
    // reach the engine, and its starting 50 is read back as 0.5.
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

void MprisTest::buttonsStepFromTheVolumeTheBusSet() {
    // The engine goes from 30 to 40 with one click up, then to 30 and 20 with two clicks down. A
    // button stepping from a remembered 50 would give 60 at the first click.
    QVERIFY(setProperty(QStringLiteral("Volume"), 0.3));
    m_form->volumeUp().click();
    QCOMPARE(m_engine->currentVolume, 40);
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).toDouble(), 0.4);
    m_form->volumeDown().click();
    m_form->volumeDown().click();
    // This read also brings in the signals sent before its reply, so the list below needs no
    // settle().
    QCOMPARE(property(kPlayer, QStringLiteral("Volume")).toDouble(), 0.2);
    QStringList told;
    for (const Change& change : m_changes)
        told << QString::number(change.changed.value(QStringLiteral("Volume")).toDouble());
    // One signal for each change, in order, including the one the bus client made itself.
    QCOMPARE(told, (QStringList{"0.3", "0.4", "0.3", "0.2"}));
}

// Each cause, from a file selected (but where the cause is its selection) and
// playing or ended at volume 50; the bus is to be told of exactly what
// changed, in one signal, or of nothing.
void MprisTest::changesAreSignalled_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QVariantMap>("changed");
    const int playing = wmppsPlaying;
    const int ended = wmppsStopped;

    const QString status = QStringLiteral("PlaybackStatus");
    const QString canPause = QStringLiteral("CanPause");
    const QString canPlay = QStringLiteral("CanPlay");
    const QString metadata = QStringLiteral("Metadata"); // compared by its title
    // CanPlay is not among the changes: the file is still selected, so it was true and stays true.
    QTest::newRow("the file ends by itself")
        << playing << "ends" << QVariantMap{{status, QStringLiteral("Stopped")}, {canPause, false}};
    QTest::newRow("the engine pauses")
        << playing << "pauses"
        << QVariantMap{{status, QStringLiteral("Paused")}, {canPause, false}};
    QTest::newRow("the tags arrive")
        << playing << "tags" << QVariantMap{{metadata, QStringLiteral("Tagged")}};
    // The title is the same as before, yet Metadata must be told, since the new play number
    // changes the track id.
    QTest::newRow("the same file played again")
        << playing << "again" << QVariantMap{{metadata, QStringLiteral("a tune.mp3")}};
    // MPRIS has no status for opening, so it is told as Stopped, together with the new file's
    // metadata.
    QTest::newRow("another file, still opening")
        << playing << "other"
        << QVariantMap{{status, QStringLiteral("Stopped")},
                       {canPause, false},
                       {metadata, QStringLiteral("b tune.wav")}};
    QTest::newRow("+ clicked") << playing << "up" << QVariantMap{{QStringLiteral("Volume"), 0.6}};
    QTest::newRow("the bus sets the volume")
        << playing << "bus volume" << QVariantMap{{QStringLiteral("Volume"), 0.25}};
    QTest::newRow("the bus pauses")
        << playing << "bus pause"
        << QVariantMap{{status, QStringLiteral("Paused")}, {canPause, false}};
    // Nothing is told, so CanPlay must stay true while media is playing, whatever is selected. In
    // the next row the media has ended and only a selection could be played.
    QTest::newRow("the selection is cleared while playing")
        << playing << "unselect" << QVariantMap{};
    QTest::newRow("the selection is cleared after the end")
        << ended << "unselect" << QVariantMap{{canPlay, false}};
    QTest::newRow("another folder listed after the end")
        << ended << "other folder" << QVariantMap{{canPlay, false}};
    QTest::newRow("a file selected after the end")
        << ended << "select" << QVariantMap{{canPlay, true}};
    // MPRIS leaves Position out of PropertiesChanged; clients read it when they need it.
    QTest::newRow("the position moves") << playing << "moves" << QVariantMap{};
    QTest::newRow("the engine calls with nothing new") << playing << "nothing" << QVariantMap{};
}

void MprisTest::changesAreSignalled() {
    QFETCH(int, start);
    QFETCH(QString, cause);
    QFETCH(QVariantMap, changed);

    // This cause must begin with nothing selected, so that CanPlay starts false and can change.
    if (cause != u"select")
        select(kSelected);
    m_engine->url = QDir(m_dir.path()).filePath(kSelected);
    m_engine->info = playNumber(1);
    m_engine->states = {start};
    // The test calls the listener itself, as an engine would after a change. What the player tells
    // of this starting point is then waited for and dropped.
    m_engine->listener();
    settle();
    m_changes.clear();

    // The state is set before the listener is called, so that the player reads the new one.
    const auto engineChanges = [this](int state) {
        m_engine->states = {state};
        m_engine->listener();
    };
    {
        const QString& step = cause;
        if (step == u"ends") {
            engineChanges(wmppsStopped);
        } else if (step == u"pauses") {
            engineChanges(wmppsPaused);
        } else if (step == u"tags") {
            m_engine->info.title = QStringLiteral("Tagged");
            m_engine->listener();
        } else if (step == u"again") {
            m_engine->info = playNumber(2);
            m_engine->listener();
        } else if (step == u"other") {
            m_engine->url = QDir(m_dir.path()).filePath(QStringLiteral("b tune.wav"));
            // URL and play number are set before the one listener call, so the three changes can
            // go out in one signal.
            m_engine->info = playNumber(2);
            engineChanges(wmppsTransitioning);
        } else if (step == u"up") {
            m_form->volumeUp().click();
        } else if (step == u"bus volume") {
            QVERIFY(setProperty(QStringLiteral("Volume"), 0.25));
        } else if (step == u"bus pause") {
            // The engine answers the pause; it tells of it later, from its loop.
            m_engine->states = {wmppsPlaying, wmppsPlaying, wmppsPaused};
            // From here the first two reads answer playing and later ones paused, so the call
            // finds something to pause.
            m_engine->stateReads = 0;
            QCOMPARE(call(kPlayer, QStringLiteral("Pause")).type(), QDBusMessage::ReplyMessage);
            // The player may have told of the pause during the call already. This late notice must
            // not bring a second signal.
            m_engine->listener();
        } else if (step == u"select") {
            select(kSelected);
        } else if (step == u"unselect") {
            m_form->File1().setFileName(QString());
        } else if (step == u"other folder") {
            m_form->File1().setPath(m_otherDir.path());
            // The folder is listed in the background, so the wait lets the selection's loss reach
            // the player before settle() collects the signals.
            QTRY_VERIFY(!m_form->File1().isListing());
        } else if (step == u"moves") {
            m_engine->currentPosition = 5s;
            m_engine->listener();
        } else if (step == u"nothing") {
            m_engine->listener();
        } else {
            // A cause misspelt in the table fails here, where it would otherwise pass as one that
            // changes nothing.
            QFAIL(qPrintable(step));
        }
    }
    // Needed most by the rows that expect silence: without it a signal still under way would be
    // missed.
    settle();

    if (changed.isEmpty()) {
        QCOMPARE(m_changes.size(), 0);
        return;
    }
    QCOMPARE(m_changes.size(), 1);
    const Change& change = m_changes.constFirst();
    QCOMPARE(change.interface, kPlayer);
    // The new values travel in the signal, so no property is named as merely out of date.
    QCOMPARE(change.invalidated, QStringList());
    // The two sets of names must be equal, so a property told without need fails too. QVariantMap
    // sorts its keys, so their order does not matter.
    QCOMPARE(change.changed.keys(), changed.keys());
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        const QVariant told = change.changed.value(it.key());
        if (it.key() == u"Metadata")
            QCOMPARE(demarshalMap(told).value(QStringLiteral("xesam:title")), it.value());
        else
            QCOMPARE(told, it.value());
    }
}

QTEST_MAIN(MprisTest)
#include "mpris_test.moc"
