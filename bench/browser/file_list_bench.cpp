// How long the file list takes to show a folder of 100,000 entries, 5,000 of
// them matching, against a bare directory read with the same case-insensitive
// match; and the longest the GUI thread goes unanswered meanwhile, against the
// same event loop left idle for as long.
//
// Prints one line per figure:  result<TAB>figure<TAB>ours<TAB>floor<TAB>unit<TAB>goal

#include "file_list.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <vector>

namespace {

constexpr int kEntries = 100'000;
constexpr int kMatching = 5'000;
constexpr int kRuns = 11;

void makeFolder(const QString& folder) {
    QDir().mkpath(folder);
    const char* extensions[] = {".mp3", ".WAV", ".Mp3", ".wav"};
    for (int i = 0; i < kEntries; ++i) {
        const bool matching = i % (kEntries / kMatching) == 0;
        const QString name =
            QStringLiteral("track %1").arg(i) +
            (matching ? QString::fromLatin1(extensions[i % 4]) : QStringLiteral(".txt"));
        QFile(folder + u'/' + name).open(QIODevice::WriteOnly);
    }
}

bool endsWithIgnoringCase(const char* name, const char* suffix) {
    const size_t n = strlen(name);
    const size_t s = strlen(suffix);
    return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

// The floor: one read of the folder with the match and nothing else.
int bareRead(const QByteArray& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.constData()), &closedir);
    int matching = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (endsWithIgnoringCase(entry->d_name, ".mp3") ||
            endsWithIgnoringCase(entry->d_name, ".wav"))
            ++matching;
    }
    return matching;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The longest gap between ticks of a 1 ms timer: how long the GUI thread was busy.
class StallMeter : public QObject {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return double(std::max(m_longest, m_clock.elapsed()));
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

void waitForListing(FileList& list) {
    QEventLoop loop;
    QObject::connect(&list, &FileList::listed, &loop, &QEventLoop::quit);
    loop.exec();
}

void printResult(const char* figure, double ours, double floor, const char* unit,
                 const char* goal) {
    std::printf("result\t%s\t%.1f\t%.1f\t%s\t%s\n", figure, ours, floor, unit, goal);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString big = tmp.path() + QStringLiteral("/big");
    const QString empty = tmp.path() + QStringLiteral("/empty");
    makeFolder(big);
    QDir().mkpath(empty);
    const QByteArray bigEncoded = QFile::encodeName(big);

    FileList list;
    list.resize(240, 400);
    list.show();
    list.setPattern(QStringLiteral("*.mp3;*.wav"));
    StallMeter stalls;
    std::vector<double> floors;
    std::vector<double> ours;
    bareRead(bigEncoded); // warm the caches for both sides alike
    double longestStall = 0;
    double listingTime = 0;
    // Floor and ours take turns, so drifts of the machine touch both alike.
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer floorClock;
        floorClock.start();
        if (bareRead(bigEncoded) != kMatching)
            return 1;
        floors.push_back(double(floorClock.nsecsElapsed()) / 1e6);

        list.setPath(empty);
        waitForListing(list);
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        list.setPath(big);
        waitForListing(list);
        QCoreApplication::processEvents(); // the layout and paint of the last batch
        ours.push_back(double(clock.nsecsElapsed()) / 1e6);
        listingTime += ours.back();
        longestStall = std::max(longestStall, stalls.stop());
        if (list.fileNames().size() != kMatching)
            return 1;
    }

    // The idle event loop, ticking for as long as the listings took.
    stalls.start();
    QEventLoop idle;
    QTimer::singleShot(int(listingTime), &idle, &QEventLoop::quit);
    idle.exec();
    const double idleStall = stalls.stop();

    std::printf("File1 shows a folder of %d entries (%d matching), median of %d runs\n", kEntries,
                kMatching, kRuns);
    std::printf("%-28s %10s %10s %8s %8s\n", "figure", "ours", "floor", "ratio", "goal");
    std::printf("%-28s %8.1fms %8.1fms %7.2fx %8s\n", "time until listed", median(ours),
                median(floors), median(ours) / median(floors), "2x");
    std::printf("%-28s %8.1fms %8.1fms %+7.1f %8s\n", "longest GUI stall", longestStall, idleStall,
                longestStall - idleStall, "+50");
    printResult("file list 100k entries", median(ours), median(floors), "ms", "2x");
    printResult("GUI stall while listing", longestStall, idleStall, "ms", "+50");
    return 0;
}
