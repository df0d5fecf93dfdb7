// The program as a user starts it prints nothing, whatever the session gives
// it: root in a plain shell has no runtime folder, which Qt warns of on every
// start unless the program keeps it quiet.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The window's picture, a JPEG, is decoded at its first paint, through Qt's
// JPEG plug-in: once that is loaded the program has started, and whatever
// the start prints has been printed. The kernel gives the maps out a read at
// a time, not as one snapshot, so a read while the program is still mapping
// libraries can miss a line that an earlier read showed: once seen, it stays
// seen.
class FirstPaint {
public:
    explicit FirstPaint(qint64 pid)
        : m_maps(QStringLiteral("/proc/%1/maps").arg(pid)) {}

    bool seen() {
        if (!m_seen) {
            QFile maps(m_maps);
            m_seen = maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqjpeg");
        }
        return m_seen;
    }

private:
    QString m_maps;
    bool m_seen = false;
};
} // namespace

class QuietStartTest : public QObject {
    Q_OBJECT

private slots:
    void printsNothing_data();
    void printsNothing();
};

void QuietStartTest::printsNothing_data() {
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("runtime folder set") << true;
    QTest::newRow("no runtime folder, as root in a plain shell") << false;
}

void QuietStartTest::printsNothing() {
    QFETCH(bool, runtimeFolder);
    const QTemporaryDir runtime; // made private to its owner, as a runtime folder must be
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeFolder)
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VORTELAN_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    FirstPaint firstPaint(program.processId());
    QTRY_VERIFY_WITH_TIMEOUT(firstPaint.seen(), 20000);
    program.kill();
    QVERIFY(program.waitForFinished());
    QCOMPARE(QString::fromLocal8Bit(program.readAll()), QString());
}

QTEST_MAIN(QuietStartTest)
#include "quiet_start_test.moc"
