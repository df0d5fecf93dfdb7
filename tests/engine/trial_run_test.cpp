#include "trial_run.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

int succeeds(std::string&) {
    return 0;
}
int fails(std::string& message) {
    message = "no device here";
    return 1;
}
int crashes(std::string&) {
    std::raise(SIGSEGV);
    return 0;
}
int hangs(std::string&) {
    for (;;)
        pause();
}

} // namespace

Q_DECLARE_METATYPE(TrialStep)
Q_DECLARE_METATYPE(TrialOutcome)

// A step tried in a child process: how it ended is told, whatever it did,
// and a crash handler of the test runner's does not hide the crash.
class TrialRunTest : public QObject {
    Q_OBJECT

private slots:
    void tellsHowTheStepEnded_data() {
        QTest::addColumn<TrialStep>("step");
        QTest::addColumn<TrialOutcome>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("succeeds") << &succeeds << TrialOutcome::Succeeded << "";
        QTest::newRow("fails, saying why") << &fails << TrialOutcome::Failed << "no device here";
        QTest::newRow("crashes") << &crashes << TrialOutcome::Crashed << "";
        QTest::newRow("hangs") << &hangs << TrialOutcome::TimedOut << "";
    }
    void tellsHowTheStepEnded() {
        QFETCH(TrialStep, step);
        QFETCH(TrialOutcome, outcome);
        QFETCH(QString, message);
        QElapsedTimer clock;
        clock.start();
        std::string said;
        QCOMPARE(runTrial(step, std::chrono::milliseconds(300), said), outcome);
        QCOMPARE(QString::fromStdString(said), message);
        // The child is gone, killed if it had to be, within the time allowed.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TrialRunTest)
#include "trial_run_test.moc"
