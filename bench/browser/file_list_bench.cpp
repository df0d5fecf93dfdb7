// How long the file list takes to show a folder of 100,000 entries, 5,000 of
// them matching, against a bare directory read with the same case-insensitive
// match; the same for the directory list and a folder of 100,000 sub-folders;
// and the longest the GUI thread goes unanswered meanwhile, against the same
// event loop left idle for as long; the same stall while each list follows an
// entry added to and removed from its big folder, and while the drive list
// reads the volumes again. And how long the directory list takes to leave a
// folder whose parent is renamed, against the kernel telling a bare inotify
// watch on that parent of the same rename.
//
// Prints one line per figure:  result<TAB>figure<TAB>ours<TAB>floor<TAB>unit<TAB>goal

#include "directory_list.h"
#include "drive_list.h"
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
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 100'000;
constexpr int kMatching = 5'000;
constexpr int kRuns = 7;

// Folders: kEntries sub-folders. Files: kEntries files, kMatching of them audio.
void makeFolder(const QString& folder, bool folders) {
    QDir().mkpath(folder);
    if (folders) {
        for (int i = 0; i < kEntries; ++i)
            QDir().mkdir(folder + QStringLiteral("/disc %1").arg(i));
        return;
    }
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

// The floors: one read of the folder with the test and nothing else.
qsizetype matchingFiles(const QByteArray& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.constData()), &closedir);
    qsizetype matching = 0;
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

qsizetype visibleFolders(const QByteArray& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.constData()), &closedir);
    qsizetype count = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.')
            ++count;
    }
    return count;
}

struct Figures {
    double ours = 0;
    double floor = 0;
    double stall = 0;
    double refreshStall = 0;
    double busyTime = 0;
};

template <typename List> void waitFor(List& list) {
    QEventLoop loop;
    QObject::connect(&list, &List::listed, &loop, &QEventLoop::quit);
    loop.exec();
}

qsizetype listedCount(const FileList& list) {
    return list.fileNames().size();
}
qsizetype listedCount(const DirectoryList& list) {
    return list.subFolders().size();
}

// Until the list, following the folder on disk, shows `count` entries.
template <typename List> void waitForCount(List& list, qsizetype count) {
    QElapsedTimer clock;
    clock.start();
    while (listedCount(list) != count) {
        if (clock.elapsed() > 10'000)
            std::exit(1);
        waitFor(list);
    }
}

// Adds an entry to the folder shown and takes it away again, each time until
// the list shows it, and returns the longest stall meanwhile. Another thread
// changes the folder, as another program would: a change can wait long for
// the folder's lock (the kernel holds it while a watch is armed), which stalls
// the changer, not the list.
template <typename List>
double refreshStall(List& list, const QString& entry, bool folder, qsizetype expected) {
    StallMeter stalls;
    stalls.start();
    std::thread add([&] {
        if (folder)
            QDir().mkdir(entry);
        else
            QFile(entry).open(QIODevice::WriteOnly);
    });
    waitForCount(list, expected + 1);
    add.join();
    std::thread remove([&] {
        if (folder)
            QDir().rmdir(entry);
        else
            QFile::remove(entry);
    });
    waitForCount(list, expected);
    remove.join();
    QCoreApplication::processEvents();
    return stalls.stop();
}

double driveRefreshStall() {
    DriveList Drive1;
    Drive1.show();
    double longest = 0;
    for (int run = 0; run < kRuns; ++run) {
        StallMeter stalls;
        stalls.start();
        QEventLoop loop;
        QObject::connect(&Drive1, &DriveList::volumesListed, &loop, &QEventLoop::quit);
        Drive1.refresh();
        loop.exec();
        QCoreApplication::processEvents();
        longest = std::max(longest, stalls.stop());
    }
    return longest;
}

// Renames `parent` and back, timing how long the kernel takes to tell a bare
// watch on it that it moved.
double bareMoveNotice(const QString& parent) {
    const int fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd, QFile::encodeName(parent).constData(), IN_MOVE_SELF);
    QElapsedTimer clock;
    clock.start();
    QDir().rename(parent, parent + QStringLiteral(" moved"));
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10'000) != 1)
        std::exit(1);
    const double took = double(clock.nsecsElapsed()) / 1e6;
    ::close(fd);
    QDir().rename(parent + QStringLiteral(" moved"), parent);
    return took;
}

// From the rename of the listed folder's parent to the list's change to the
// nearest folder left, once the list follows its folder (it has read it
// again when its watch was in place). Floor and ours take turns.
struct Follow {
    double ours = 0;
    double floor = 0;
};
Follow followRenamedParent(const QString& base) {
    std::vector<double> floors;
    std::vector<double> ours;
    for (int run = 0; run < kRuns; ++run) {
        const QString parent = base + QStringLiteral("/artist %1").arg(run);
        QDir().mkpath(parent + QStringLiteral("/album"));
        floors.push_back(bareMoveNotice(parent));

        DirectoryList Dir1;
        int listings = 0;
        QObject::connect(&Dir1, &DirectoryList::listed, &Dir1, [&] { ++listings; });
        Dir1.setPath(parent + QStringLiteral("/album"));
        while (listings < 2 || Dir1.isListing())
            waitFor(Dir1);
        QEventLoop moved;
        QObject::connect(&Dir1, &DirectoryList::changed, &moved, &QEventLoop::quit);
        QTimer::singleShot(10'000, &moved, [] { std::exit(1); });
        QElapsedTimer clock;
        clock.start();
        QDir().rename(parent, parent + QStringLiteral(" renamed"));
        moved.exec();
        ours.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (Dir1.path() != base)
            std::exit(1);
    }
    return {median(ours), median(floors)};
}

void printResult(const char* figure, double ours, double floor, const char* unit,
                 const char* goal) {
    std::printf("result\t%s\t%.1f\t%.1f\t%s\t%s\n", figure, ours, floor, unit, goal);
}

double idleStall(double duration) {
    StallMeter stalls;
    stalls.start();
    QEventLoop idle;
    QTimer::singleShot(int(duration), &idle, &QEventLoop::quit);
    idle.exec();
    return stalls.stop();
}

// Times `list` opening `big` (after `empty`) against `floorRead`, turn about, and
// keeps the longest GUI stall seen while it lists.
template <typename List, typename Floor>
Figures measure(List& list, const QString& big, const QString& empty, Floor floorRead,
                qsizetype expected, const QString& added) {
    StallMeter stalls;
    std::vector<double> floors;
    std::vector<double> ours;
    Figures figures;
    // Warm the caches for both sides alike. The first layout of a list loads
    // the font its rows are drawn in, once in the process's life (about 10 ms
    // here); it runs from the event loop after the names have landed, so the
    // warm-up gives it the loop for a while.
    floorRead();
    list.setPath(big);
    waitFor(list);
    idleStall(100);
    // Floor and ours take turns, so drifts of the machine touch both alike.
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer floorClock;
        floorClock.start();
        if (floorRead() != expected)
            std::exit(1);
        floors.push_back(double(floorClock.nsecsElapsed()) / 1e6);

        list.setPath(empty);
        waitFor(list);
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        list.setPath(big);
        waitFor(list);
        QCoreApplication::processEvents(); // the layout and paint of the last batch
        ours.push_back(double(clock.nsecsElapsed()) / 1e6);
        figures.busyTime += ours.back();
        figures.stall = std::max(figures.stall, stalls.stop());
        if (listedCount(list) != expected)
            std::exit(1);
        figures.refreshStall = std::max(
            figures.refreshStall,
            refreshStall(list, big + u'/' + added, std::is_same_v<List, DirectoryList>, expected));
    }
    list.setPath(empty);
    waitFor(list);
    figures.ours = median(ours);
    figures.floor = median(floors);
    return figures;
}

void printStall(const char* name, double stall, double idle) {
    std::printf("%-36s %8.1fms %8.1fms %+7.1f %8s\n", name, stall, idle, stall - idle, "+16");
}

void printFigures(const char* name, const Figures& f, double idle, const char* goal) {
    std::printf("%-36s %8.1fms %8.1fms %7.2fx %8s\n", name, f.ours, f.floor, f.ours / f.floor,
                goal);
    printStall("  longest GUI stall meanwhile", f.stall, idle);
    printStall("  longest GUI stall, entry added/gone", f.refreshStall, idle);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString files = tmp.path() + QStringLiteral("/files");
    const QString folders = tmp.path() + QStringLiteral("/folders");
    const QString empty = tmp.path() + QStringLiteral("/empty");
    makeFolder(files, false);
    makeFolder(folders, true);
    QDir().mkpath(empty);
    const QByteArray filesEncoded = QFile::encodeName(files);
    const QByteArray foldersEncoded = QFile::encodeName(folders);

    FileList File1;
    File1.resize(300, 70);
    File1.show();
    File1.setPattern(QStringLiteral("*.mp3;*.wav"));
    const Figures fileFigures = measure(
        File1, files, empty, [&] { return matchingFiles(filesEncoded); }, kMatching,
        QStringLiteral("added.mp3"));

    DirectoryList Dir1;
    Dir1.resize(130, 130);
    Dir1.show();
    const Figures folderFigures = measure(
        Dir1, folders, empty, [&] { return visibleFolders(foldersEncoded); }, kEntries,
        QStringLiteral("added"));

    const double driveStall = driveRefreshStall();
    const QString renamed = tmp.path() + QStringLiteral("/renamed");
    QDir().mkpath(renamed);
    const Follow follow = followRenamedParent(renamed);
    const double idle = idleStall(fileFigures.busyTime + folderFigures.busyTime);

    std::printf("A folder of %d entries, median of %d runs\n", kEntries, kRuns);
    std::printf("%-36s %10s %10s %8s %8s\n", "figure", "ours", "floor", "ratio", "goal");
    printFigures("File1 lists it (5,000 match)", fileFigures, idle, "2x");
    // The floor does not decode or sort the names, which for 100,000 folders
    // is most of the work: shown, not judged.
    printFigures("Dir1 lists it (all folders)", folderFigures, idle, "-");
    printStall("Drive1 refresh: longest GUI stall", driveStall, idle);
    printResult("file list 100k entries", fileFigures.ours, fileFigures.floor, "ms", "2x");
    printResult("GUI stall while File1 lists", fileFigures.stall, idle, "ms", "+16");
    printResult("GUI stall while File1 refreshes", fileFigures.refreshStall, idle, "ms", "+16");
    printResult("directory list 100k folders", folderFigures.ours, folderFigures.floor, "ms", "-");
    printResult("GUI stall while Dir1 lists", folderFigures.stall, idle, "ms", "+16");
    printResult("GUI stall while Dir1 refreshes", folderFigures.refreshStall, idle, "ms", "+16");
    printResult("GUI stall while Drive1 refreshes", driveStall, idle, "ms", "+16");
    // Within two seconds of the rename; the floor is the kernel's own notice.
    printResult("Dir1 leaves a folder whose parent is renamed", follow.ours, follow.floor, "ms",
                "+2000");
    return 0;
}
