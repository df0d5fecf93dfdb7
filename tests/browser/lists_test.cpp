#include "browser.h"
#include "compare_lists.h"
#include "directory_list.h"
#include "drive_list.h"
#include "file_list.h"
#include "name_list_model.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <qt_windows.h>

// After the types it is written in.
#include <dbt.h>
#else
#include <sys/mount.h>
#endif

namespace {

enum class Entry { File, Folder, Fifo, LinkToFile, LinkToFolder, DanglingLink, LinkLoop };

void make(const QString& folder, const QString& name, Entry kind) {
    const QString path = folder + u'/' + name;
    const QByteArray encoded = QFile::encodeName(path);
    switch (kind) {
    case Entry::File: {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        break;
    }
    case Entry::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case Entry::Fifo:
#ifdef Q_OS_WIN
        QFAIL("Windows has no FIFOs");
#else
        QCOMPARE(mkfifo(encoded.constData(), 0644), 0);
#endif
        break;
    case Entry::LinkToFile:
        make(folder, "target.txt", Entry::File);
        QVERIFY(QFile::link("target.txt", path));
        break;
    case Entry::LinkToFolder:
        make(folder, "target folder", Entry::Folder);
        QVERIFY(QFile::link("target folder", path));
        break;
    case Entry::DanglingLink:
        QVERIFY(QFile::link("nowhere", path));
        break;
    case Entry::LinkLoop:
        QVERIFY(QFile::link(name, path));
        break;
    }
}

// The three lists wired as the window wires them; `events` records each
// change as it reaches its handler.
struct Browser {
    DriveList Drive1;
    DirectoryList Dir1;
    FileList File1;
    QStringList events;

    Browser() {
        File1.setPattern("*.mp3;*.wav");
        QObject::connect(&Drive1, &DriveList::changed, &Dir1, [this] {
            events << "drive " + Drive1.drive();
            Drive1_Change(Drive1, Dir1);
        });
        QObject::connect(&Dir1, &DirectoryList::changed, &File1, [this] {
            events << "dir " + Dir1.path();
            Dir1_Change(Dir1, File1);
            events << "file " + File1.path();
            dirListed.clear();
            fileListed.clear();
        });
    }
    bool settled() const { return !Dir1.isListing() && !File1.isListing(); }
    // Settled, and both lists follow their folder: each read it once more
    // when its watch was in place, so what changes from now on is told.
    bool watching() const { return settled() && dirListed.count() >= 2 && fileListed.count() >= 2; }

private:
    QSignalSpy dirListed{&Dir1, &DirectoryList::listed};
    QSignalSpy fileListed{&File1, &FileList::listed};
};

// The lists spell paths the platform's way: "\" on Windows.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// What happens to the folder the lists show, or to the path that leads there.
enum class Change {
    Rename,
    RenameParent,
    Move,
    MoveParent,
    Replace,
    RenameLink,
    RetargetLink,
    Unmount,
    UnmountWhileOpen,
    MountOverParent
};

#ifndef Q_OS_WIN
// An empty tmpfs at `folder`; the reason when this process may not mount.
QString mountTmpfs(const QString& folder) {
    if (mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") == 0)
        return {};
    return QString::fromLocal8Bit(strerror(errno));
}

// As a desktop's eject does: the volume leaves the tree at once, and dies
// when nothing holds it any more.
bool unmountLazily(const QString& folder) {
    return umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
}
#endif

} // namespace

class ListsTest : public QObject {
    Q_OBJECT
private slots:
    void listsWhatMatches_data();
    void listsWhatMatches();
    void sortsNaturally();
    void nonUtf8NameIsListed();
    void startsAtProcessFolder();
    void dirShowsAncestorsThenSubFolders();
    void dirOpensByDoubleClickAndEnter();
    void driveToDirToFileInOrder();
    void driveSetFromElsewhereIsNoPick();
    void driveStringGoesToDrivesCurrentFolder();
    void startsInDeletedFolder();
    void dirRowsAndIcons();
    void deepPathKeepsCurrentFolderInView();
    void selectedFilePath_data();
    void selectedFilePath();
    void selectionClearsOnNewPath();
    void followsFilesOnDisk();
    void deletedFolderMovesToNearestAncestor();
    void pathThatStopsNamingFolderIsLeft_data();
    void pathThatStopsNamingFolderIsLeft();
    void driveUnmountedLeavesDriveList();
    void driveLetterGoneLeavesLists();
    void unreadableFolderLeavesListsUsable();
    void staleListingIsDropped();
    void scrollsToRowsLaidOutLater();
};

void ListsTest::listsWhatMatches_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Entry>("kind");
    QTest::addColumn<bool>("inFile1");
    QTest::addColumn<bool>("inDir1");
    QTest::newRow("mp3") << "a.mp3" << Entry::File << true << false;
    QTest::newRow("wav") << "b.wav" << Entry::File << true << false;
    QTest::newRow("upper-case extension") << "SONG.MP3" << Entry::File << true << false;
    QTest::newRow("semicolon") << "a;b.mp3" << Entry::File << true << false;
    QTest::newRow("other extension after") << "song.mp3.txt" << Entry::File << false << false;
    QTest::newRow("hidden file") << ".hidden.mp3" << Entry::File << false << false;
    QTest::newRow("folder named like a file") << "folder.mp3" << Entry::Folder << false << true;
    QTest::newRow("hidden folder") << ".config" << Entry::Folder << false << false;
    QTest::newRow("spaces, # and %") << "  my #1 100% .mp3" << Entry::File << true << false;
    QTest::newRow("CJK and emoji") << "日本語 🎵.wav" << Entry::File << true << false;
    QTest::newRow("combining mark") << "cafe\u0301.mp3" << Entry::File << true << false;
    QTest::newRow("255-byte name") << QString(251, u'x') + ".mp3" << Entry::File << true << false;
#ifndef Q_OS_WIN
    // POSIX only: Windows has no FIFOs, and QFile::link() makes shortcut files there.
    QTest::newRow("FIFO is listed, never opened") << "pipe.mp3" << Entry::Fifo << true << false;
    QTest::newRow("link to a file") << "link.mp3" << Entry::LinkToFile << true << false;
    QTest::newRow("link to a folder") << "link folder" << Entry::LinkToFolder << false << true;
    QTest::newRow("dangling link") << "dangling.mp3" << Entry::DanglingLink << false << false;
    QTest::newRow("link loop") << "loop.mp3" << Entry::LinkLoop << false << false;
#endif
}

void ListsTest::listsWhatMatches() {
    QFETCH(QString, name);
    QFETCH(Entry, kind);
    QFETCH(bool, inFile1);
    QFETCH(bool, inDir1);
    QTemporaryDir tmp;
    make(tmp.path(), name, kind);
    Browser b;
    b.Dir1.setPath(tmp.path());
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.path(), native(tmp.path()));
    QCOMPARE(b.File1.fileNames().contains(name), inFile1);
    QCOMPARE(b.Dir1.subFolders().contains(name), inDir1);
    if (inFile1) {
        b.File1.setFileName(name);
        QCOMPARE(b.File1.fileName(), name);
    }
}

void ListsTest::sortsNaturally() {
    QTemporaryDir tmp;
    for (const char* name : {"10 a.mp3", "2 b.mp3", "B.wav", "a.MP3", "track 1.mp3"})
        make(tmp.path(), name, Entry::File);
    for (const char* name : {"Disc 10", "disc 9", "Alpha"})
        make(tmp.path(), name, Entry::Folder);
    Browser b;
    b.Dir1.setPath(tmp.path());
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.fileNames(),
             QStringList({"2 b.mp3", "10 a.mp3", "a.MP3", "B.wav", "track 1.mp3"}));
    QCOMPARE(b.Dir1.subFolders(), QStringList({"Alpha", "disc 9", "Disc 10"}));
}

void ListsTest::nonUtf8NameIsListed() {
    QTemporaryDir tmp;
    const QByteArray path = QFile::encodeName(tmp.path()) + "/bad \xff\xfe name.mp3";
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    make(tmp.path(), "good.mp3", Entry::File);
    FileList File1;
    File1.setPattern("*.mp3");
    File1.setPath(tmp.path());
    QTRY_VERIFY(!File1.isListing());
    QCOMPARE(File1.fileNames().size(), 2);
    QVERIFY(File1.fileNames().contains("good.mp3"));
    ::unlink(path.constData()); // QTemporaryDir cannot name it to remove it
}

void ListsTest::startsAtProcessFolder() {
#ifdef Q_OS_WIN
    QSKIP("POSIX only: the start drive is the root, \"/:\"");
#endif
    QTemporaryDir tmp;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path()));
    Browser b;
    QDir::setCurrent(before);
    QCOMPARE(b.Dir1.path(), native(tmp.path()));
    QCOMPARE(b.File1.path(), native(tmp.path()));
    QCOMPARE(b.Drive1.drive(), QString("/:"));
    QTRY_VERIFY(b.settled());
}

void ListsTest::dirShowsAncestorsThenSubFolders() {
#ifdef Q_OS_WIN
    QSKIP("POSIX only: the chain starts at the root folder \"/\"");
#endif
    QTemporaryDir tmp;
    make(tmp.path(), "inner/sub", Entry::Folder);
    make(tmp.path(), "inner/song.mp3", Entry::File);
    DirectoryList Dir1;
    Dir1.setPath(tmp.path() + "/inner");
    QTRY_VERIFY(!Dir1.isListing());
    QStringList expected{"/"};
    const QStringList parts = (tmp.path() + "/inner").split(u'/', Qt::SkipEmptyParts);
    expected += parts;
    expected += "sub";
    QStringList shown;
    for (int row = 0; row < Dir1.model()->rowCount(); ++row)
        shown += Dir1.model()->index(row, 0).data().toString();
    QCOMPARE(shown, expected);
    QCOMPARE(Dir1.openFolderCount(), parts.size() + 1);
    QCOMPARE(Dir1.currentIndex().row(), parts.size());
}

void ListsTest::dirOpensByDoubleClickAndEnter() {
    QTemporaryDir tmp;
    make(tmp.path(), "sub", Entry::Folder);
    DirectoryList Dir1;
    Dir1.resize(200, 400);
    Dir1.show();
    Dir1.setPath(tmp.path());
    QTRY_VERIFY(!Dir1.isListing());
    QSignalSpy changed(&Dir1, &DirectoryList::changed);

    const QModelIndex sub = Dir1.model()->index(Dir1.openFolderCount(), 0);
    const QPoint centre = Dir1.visualRect(sub).center();
    QTest::mouseClick(Dir1.viewport(), Qt::LeftButton, {}, centre);
    QCOMPARE(Dir1.path(), native(tmp.path())); // a single click only selects
    QTest::mouseDClick(Dir1.viewport(), Qt::LeftButton, {}, centre);
    QCOMPARE(Dir1.path(), native(tmp.path() + "/sub"));
    QCOMPARE(changed.count(), 1);
    QTRY_VERIFY(!Dir1.isListing());

    QTest::keyClick(&Dir1, Qt::Key_Up); // the parent, an open folder
    QTest::keyClick(&Dir1, Qt::Key_Return);
    QCOMPARE(Dir1.path(), native(tmp.path()));
    QCOMPARE(changed.count(), 2);
    QTest::keyClick(&Dir1, Qt::Key_Return); // the current folder: no change
    QCOMPARE(changed.count(), 2);
}

void ListsTest::driveToDirToFileInOrder() {
#ifdef Q_OS_WIN
    QSKIP("POSIX only: the drives here are \"/:\" and a mount point");
#endif
    QTemporaryDir tmp;
    make(tmp.path(), "usb/tune.mp3", Entry::File);
    const QString usb = tmp.path() + "/usb";
    Browser b;
    b.Drive1.setVolumeSource([usb] { return QList<Volume>{{"/:", {}}, {usb + ':', "STICK"}}; });
    QSignalSpy listed(&b.Drive1, &DriveList::volumesListed);
    QVERIFY(listed.wait());
    QCOMPARE(b.Drive1.count(), 2);
    QCOMPARE(b.Drive1.itemText(1), usb + " [STICK]");

    b.events.clear();
    QTest::keyClick(&b.Drive1, Qt::Key_Down); // the user picks the stick
    QCOMPARE(b.events, QStringList({"drive " + usb + ':', "dir " + usb, "file " + usb}));
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.fileNames(), QStringList{"tune.mp3"});

    b.events.clear();
    QTest::keyClick(&b.Drive1, Qt::Key_Down); // already the last: no pick, no change
    QTest::keyClick(&b.Drive1, Qt::Key_Up);   // back to the start drive, the start folder
    QCOMPARE(b.events.first(), QString("drive /:"));
    QCOMPARE(b.Dir1.path(), QDir::currentPath());
}

// Moved to a file's drive from elsewhere (the desktop opening a file), the
// drive list shows it and tells no one: the folder list is moved on its own.
void ListsTest::driveSetFromElsewhereIsNoPick() {
#ifdef Q_OS_WIN
    QSKIP("POSIX only: the drives here are \"/:\" and a mount point");
#endif
    Browser b;
    b.Drive1.setVolumeSource([] { return QList<Volume>{{"/:", {}}, {"/media/usb:", "STICK"}}; });
    QSignalSpy listed(&b.Drive1, &DriveList::volumesListed);
    QVERIFY(listed.wait());
    b.events.clear();
    b.Drive1.setDrive("/media/usb:");
    QCOMPARE(b.Drive1.drive(), QString("/media/usb:"));
    QCOMPARE(b.Drive1.currentText(), QString("/media/usb [STICK]"));
    b.Drive1.setDrive("/media/other:"); // not read yet: shown until the next reading
    QCOMPARE(b.Drive1.drive(), QString("/media/other:"));
    QCOMPARE(b.Drive1.currentText(), QString("/media/other"));
    QCOMPARE(b.events, QStringList());
    b.Drive1.refresh();
    QVERIFY(listed.wait());
    QCOMPARE(b.Drive1.count(), 2);
}

// The program never changes the process's folder: its drive's current folder
// is where the list started, every other drive's is its root.
void ListsTest::driveStringGoesToDrivesCurrentFolder() {
#ifdef Q_OS_WIN
    QSKIP("drives here are POSIX mount points; names_test tries Windows drive strings as data");
#endif
    QTemporaryDir tmp;
    make(tmp.path(), "home/music", Entry::Folder);
    make(tmp.path(), "usb/songs", Entry::Folder);
    const QString usb = tmp.path() + "/usb";
    DirectoryList Dir1;
    const QString start = Dir1.path();
    Dir1.setPath(tmp.path() + "/home/music");
    Dir1.setPath(usb + ':');
    QCOMPARE(Dir1.path(), native(usb));
    Dir1.setPath(usb + "/songs");
    Dir1.setPath("/:");
    QCOMPARE(Dir1.path(), native(start));
    Dir1.setPath(usb + ':');
    QCOMPARE(Dir1.path(), native(usb));
    Dir1.setPath("/");
    QCOMPARE(Dir1.path(), QString("/")); // a folder path, not a drive
    QTRY_VERIFY(!Dir1.isListing());
}

// `cd a/b/c; rmdir c b; vortelan`: the lists start at the nearest folder that
// still exists and settle there, instead of listing nothing again and again.
void ListsTest::startsInDeletedFolder() {
#ifdef Q_OS_WIN
    QSKIP("Windows lets no process's current folder be removed");
#endif
    QTemporaryDir tmp;
    make(tmp.path(), "a/b/c", Entry::Folder);
    make(tmp.path(), "a/song.mp3", Entry::File);
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path() + "/a/b/c"));
    QVERIFY(QDir(tmp.path() + "/a/b").removeRecursively());
    auto b = std::make_unique<Browser>();
    QDir::setCurrent(before);
    QCOMPARE(b->Dir1.path(), tmp.path() + "/a");
    QCOMPARE(b->File1.path(), tmp.path() + "/a");
    QCOMPARE(b->Drive1.drive(), QString("/:"));
    QTRY_VERIFY(b->settled());
    QCOMPARE(b->File1.fileNames(), QStringList{"song.mp3"});
    QCOMPARE(b->Dir1.model()->index(b->Dir1.openFolderCount() - 1, 0).data().toString(),
             QString("a"));
}

// One line of the window's 8-point font beside a 16-pixel icon, so about
// eight rows fit in the window's 141 pixels; the path's folders are drawn
// open and those inside closed, and the two look plainly different.
void ListsTest::dirRowsAndIcons() {
    QTemporaryDir tmp;
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"})
        make(tmp.path(), name, Entry::Folder);
    DirectoryList Dir1;
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    Dir1.setFont(font);
    Dir1.resize(129, 141);
    Dir1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Dir1));
    Dir1.setPath(tmp.path());
    QTRY_VERIFY(!Dir1.isListing());
    QTRY_VERIFY(Dir1.visualRect(Dir1.model()->index(0, 0)).isValid());

    const int rows = Dir1.model()->rowCount();
    QCOMPARE(rows, Dir1.openFolderCount() + 8);
    const int height = Dir1.visualRect(Dir1.model()->index(0, 0)).height();
    QVERIFY2(height <= 17, qPrintable(QString::number(height)));
    QVERIFY2(Dir1.viewport()->height() / height >= 7, qPrintable(QString::number(height)));

    const auto iconOf = [&](int row) {
        const QIcon icon = Dir1.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const QImage open = iconOf(Dir1.openFolderCount() - 1);
    const QImage closed = iconOf(Dir1.openFolderCount());
    QCOMPARE(iconOf(0), open);
    QCOMPARE(iconOf(rows - 1), closed);
    int differing = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            differing += open.pixel(x, y) != closed.pixel(x, y);
    }
    QVERIFY2(differing >= 16 * 16 / 5, qPrintable(QString::number(differing)));
}

// However deep the path, the current folder's row is scrolled into view and
// drawn far enough left for its name, a step right of its parent and a step
// left of its sub-folders.
void ListsTest::deepPathKeepsCurrentFolderInView() {
    QTemporaryDir tmp;
    QString deep = tmp.path();
    for (int level = 0; level < 200; ++level)
        deep += "/d";
    if (!QDir().mkpath(deep + "/inside"))
        QSKIP("the file system refuses a path this long");
    DirectoryList Dir1;
    Dir1.resize(129, 141);
    Dir1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Dir1));
    Dir1.setPath(deep);
    QTRY_VERIFY(!Dir1.isListing());
    const int current = Dir1.openFolderCount() - 1;
    QCOMPARE(Dir1.model()->rowCount(), current + 2);
    const QRect row = Dir1.visualRect(Dir1.model()->index(current, 0));
    QTRY_VERIFY(Dir1.viewport()->rect().contains(Dir1.visualRect(Dir1.model()->index(current, 0))));
    QVERIFY(row.height() > 0);
    const int nameRoom = 5 * Dir1.fontMetrics().averageCharWidth();
    QVERIFY(Dir1.indentOf(current) + Dir1.iconSize().width() + nameRoom <=
            Dir1.viewport()->width());
    QVERIFY(Dir1.indentOf(current + 1) > Dir1.indentOf(current));
    QVERIFY(Dir1.indentOf(current) > Dir1.indentOf(current - 1));
}

void ListsTest::selectedFilePath_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file in a folder") << "Music"
                                      << "a b.mp3"
                                      << "Music/a b.mp3";
    QTest::newRow("nothing selected") << "Music"
                                      << ""
                                      << "Music/";
#ifndef Q_OS_WIN
    // POSIX only: "/" is no folder's whole path on Windows.
    QTest::newRow("root keeps the doubled separator") << "/"
                                                      << ""
                                                      << "//";
#endif
}

void ListsTest::selectedFilePath() {
    QFETCH(QString, folder);
    QFETCH(QString, select);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    make(tmp.path(), "Music/a b.mp3", Entry::File);
    const QString base = folder.startsWith(u'/') ? QString() : tmp.path() + u'/';
    FileList File1;
    File1.setPattern("*.mp3");
    File1.setPath(base + folder);
    QTRY_VERIFY(!File1.isListing());
    File1.setFileName(select);
    QCOMPARE(File1.fileName(), select);
    QCOMPARE(::selectedFilePath(File1), native(base + expected));
}

void ListsTest::selectionClearsOnNewPath() {
    QTemporaryDir tmp;
    make(tmp.path(), "a/x.mp3", Entry::File);
    make(tmp.path(), "b/x.mp3", Entry::File);
    FileList File1;
    File1.setPattern("*.mp3");
    File1.setPath(tmp.path() + "/a");
    QTRY_VERIFY(!File1.isListing());
    File1.setFileName("x.mp3");
    QCOMPARE(File1.fileName(), QString("x.mp3"));
    File1.setPath(tmp.path() + "/b");
    QCOMPARE(File1.fileName(), QString());
    QTRY_VERIFY(!File1.isListing());
    QCOMPARE(File1.fileName(), QString());
}

void ListsTest::followsFilesOnDisk() {
    QTemporaryDir tmp;
    make(tmp.path(), "keep.mp3", Entry::File);
    Browser b;
    b.Dir1.setPath(tmp.path());
    QTRY_VERIFY(b.settled());
    b.File1.setFileName("keep.mp3");

    make(tmp.path(), "new.wav", Entry::File);
    make(tmp.path(), "new folder", Entry::Folder);
    QTRY_COMPARE(b.File1.fileNames(), QStringList({"keep.mp3", "new.wav"}));
    QTRY_COMPARE(b.Dir1.subFolders(), QStringList{"new folder"});
    QCOMPARE(b.File1.fileName(), QString("keep.mp3")); // a refresh keeps the selection

    QVERIFY(QFile::rename(tmp.path() + "/new.wav", tmp.path() + "/renamed.txt"));
    QTRY_COMPARE(b.File1.fileNames(), QStringList{"keep.mp3"});
    QVERIFY(QFile::remove(tmp.path() + "/keep.mp3"));
    QTRY_COMPARE(b.File1.fileNames(), QStringList());
    QCOMPARE(b.File1.fileName(), QString());
}

void ListsTest::deletedFolderMovesToNearestAncestor() {
#ifdef Q_OS_WIN
    QSKIP("under Wine a folder the list watches cannot be removed");
#endif
    QTemporaryDir tmp;
    make(tmp.path(), "a/b/c/song.mp3", Entry::File);
    make(tmp.path(), "a/other.mp3", Entry::File);
    Browser b;
    b.Dir1.setPath(tmp.path() + "/a/b/c");
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.fileNames(), QStringList{"song.mp3"});

    QSignalSpy changed(&b.Dir1, &DirectoryList::changed);
    QVERIFY(QDir(tmp.path() + "/a/b").removeRecursively());
    QTRY_COMPARE(b.Dir1.path(), native(tmp.path() + "/a"));
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.path(), native(tmp.path() + "/a"));
    QCOMPARE(b.File1.fileNames(), QStringList{"other.mp3"});
    QVERIFY(changed.count() >= 1);

    b.Dir1.setPath(tmp.path() + "/never/was"); // written by the program: same rule
    QTRY_COMPARE(b.Dir1.path(), native(tmp.path()));
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.path(), native(tmp.path()));
}

void ListsTest::pathThatStopsNamingFolderIsLeft_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("expected");  // where the lists end, "" for the test's folder
    QTest::addColumn<QStringList>("files"); // what File1 shows there
    QTest::newRow("renamed") << Change::Rename << "a/b"
                             << "a" << QStringList{"a.mp3"};
    QTest::newRow("parent renamed") << Change::RenameParent << "a/b"
                                    << "" << QStringList{"top.mp3"};
    QTest::newRow("moved") << Change::Move << "a/b"
                           << "a" << QStringList{"a.mp3"};
    QTest::newRow("parent moved") << Change::MoveParent << "a/b"
                                  << "" << QStringList{"top.mp3"};
    // The path still leads to a folder, another one: the lists show it.
    QTest::newRow("replaced") << Change::Replace << "a/b"
                              << "a/b" << QStringList{"new.mp3"};
#ifndef Q_OS_WIN
    QTest::newRow("link to the folder renamed") << Change::RenameLink << "link"
                                                << "" << QStringList{"top.mp3"};
    QTest::newRow("link on the path renamed") << Change::RenameLink << "link/b"
                                              << "" << QStringList{"top.mp3"};
    QTest::newRow("link on the path pointed elsewhere") << Change::RetargetLink << "link/b"
                                                        << "link" << QStringList{"other.mp3"};
    // The mount point stays behind and shows what the volume covered.
    QTest::newRow("unmounted") << Change::Unmount << "mnt/sub"
                               << "mnt" << QStringList{"under.mp3"};
    QTest::newRow("mount point unmounted") << Change::Unmount << "mnt"
                                           << "mnt" << QStringList{"under.mp3"};
    // The volume lives on, unseen, while a file on it is open (a song
    // playing), and inotify tells nothing.
    QTest::newRow("unmounted, a file on it open") << Change::UnmountWhileOpen << "mnt/sub"
                                                  << "mnt" << QStringList{"under.mp3"};
    QTest::newRow("volume mounted over a parent") << Change::MountOverParent << "a/b"
                                                  << "a" << QStringList{"fresh.mp3"};
#endif
}

// Whatever takes the path from the folder the lists show, they end on the
// nearest folder that exists there, list it and follow it from then on.
void ListsTest::pathThatStopsNamingFolderIsLeft() {
    QFETCH(Change, change);
    QFETCH(QString, listed);
    QFETCH(QString, expected);
    QFETCH(QStringList, files);
    QTemporaryDir tmp;
    const QString root = tmp.path();
    make(root, "top.mp3", Entry::File);
    make(root, "a/a.mp3", Entry::File);
    make(root, "a/b/b.mp3", Entry::File);
    make(root, "other/other.mp3", Entry::File);
    make(root, "mnt/under.mp3", Entry::File);
    QFile open;
#ifndef Q_OS_WIN
    QVERIFY(QFile::link("a", root + "/link"));
    const auto unmount = qScopeGuard([&] {
        open.close();
        unmountLazily(root + "/mnt");
        unmountLazily(root + "/a");
    });
    if (change == Change::Unmount || change == Change::UnmountWhileOpen) {
        if (const QString refused = mountTmpfs(root + "/mnt"); !refused.isEmpty())
            QSKIP(qPrintable("this process may not mount a tmpfs: " + refused));
        make(root, "mnt/sub/on.mp3", Entry::File);
    }
#endif
    Browser b;
    b.Dir1.setPath(root + '/' + listed);
    QTRY_VERIFY(b.watching());
    QCOMPARE(b.File1.path(), native(root + '/' + listed));
    QVERIFY(b.File1.fileNames() != files);

    QSignalSpy changed(&b.Dir1, &DirectoryList::changed);
    QDir dir(root);
    switch (change) {
    case Change::Rename:
        QVERIFY(dir.rename("a/b", "a/b2"));
        break;
    case Change::RenameParent:
        QVERIFY(dir.rename("a", "z"));
        break;
    case Change::Move:
        QVERIFY(dir.rename("a/b", "other/b"));
        break;
    case Change::MoveParent:
        QVERIFY(dir.rename("a", "other/a"));
        break;
    case Change::Replace:
        QVERIFY(dir.rename("a/b", "a/b.old"));
        make(root, "a/b/new.mp3", Entry::File);
        break;
#ifndef Q_OS_WIN
    case Change::RenameLink:
        QVERIFY(dir.rename("link", "link2"));
        break;
    case Change::RetargetLink: // as `ln -sfn other link` does it
        QVERIFY(QFile::link("other", root + "/link.new"));
        QCOMPARE(::rename(QFile::encodeName(root + "/link.new").constData(),
                          QFile::encodeName(root + "/link").constData()),
                 0);
        break;
    case Change::UnmountWhileOpen:
        open.setFileName(root + "/mnt/sub/on.mp3");
        QVERIFY(open.open(QIODevice::ReadOnly));
        [[fallthrough]];
    case Change::Unmount:
        QVERIFY(unmountLazily(root + "/mnt"));
        break;
    case Change::MountOverParent:
        if (const QString refused = mountTmpfs(root + "/a"); !refused.isEmpty())
            QSKIP(qPrintable("this process may not mount a tmpfs: " + refused));
        make(root, "a/fresh.mp3", Entry::File);
        break;
#endif
    default:
        QFAIL("no such change here");
    }

    const QString there = native(expected.isEmpty() ? root : root + '/' + expected);
    QTRY_VERIFY(changed.count() >= 1);
    QCOMPARE(b.Dir1.path(), there);
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.path(), there);
    QCOMPARE(b.File1.fileNames(), files);

    make(there, "later.mp3", Entry::File); // followed there too
    QTRY_VERIFY(b.File1.fileNames().contains("later.mp3"));
}

// A stick pulled while it is the current drive: the list drops it and shows
// the drive now holding its root, without a change of its own that would move
// the directory list, which leaves the gone drive by itself.
void ListsTest::driveUnmountedLeavesDriveList() {
    // The volumes a test can make are no real volumes, so the list is told
    // what there is; what the system says when a volume goes makes it look.
#ifdef Q_OS_WIN
    const QList<Volume> before{{"c:", "SYSTEM"}, {"q:", "STICK"}};
    const QString stick = "q: [STICK]", left = "c: [SYSTEM]";
#else
    QTemporaryDir tmp;
    make(tmp.path(), "trigger", Entry::Folder);
    const QList<Volume> before{{"/:", {}}, {tmp.path() + "/usb:", "STICK"}};
    const QString stick = tmp.path() + "/usb:", left = "/:";
#endif
    // Read on a worker, at any volume change of the machine's too.
    auto stickIn = std::make_shared<std::atomic<bool>>(true);
    DriveList Drive1;
    Drive1.setVolumeSource([stickIn, before] { return *stickIn ? before : before.first(1); });
    QTRY_COMPARE(Drive1.count(), 2);
    QTest::keyClick(&Drive1, Qt::Key_Down);
    QCOMPARE(Drive1.drive(), stick);

    QSignalSpy changed(&Drive1, &DriveList::changed);
    *stickIn = false;
#ifdef Q_OS_WIN
    // What a top-level window hears from Windows when a stick goes, handed
    // on as the window hands it (there is no native window offscreen).
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << ('Q' - 'A');
    MSG message{};
    message.message = WM_DEVICECHANGE;
    message.wParam = DBT_DEVICEREMOVECOMPLETE;
    message.lParam = LPARAM(&volume);
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &message,
                                                            &result);
#else
    const auto unmount = qScopeGuard([&] { unmountLazily(tmp.path() + "/trigger"); });
    if (const QString refused = mountTmpfs(tmp.path() + "/trigger"); !refused.isEmpty())
        QSKIP(qPrintable("this process may not mount a tmpfs: " + refused));
#endif
    QTRY_COMPARE(Drive1.count(), 1);
    QCOMPARE(Drive1.drive(), left);
    QCOMPARE(changed.count(), 0);
}

// A folder on a drive letter that is gone (a stick pulled, a substitute
// drive removed) has nothing left above it: the lists go to the system's
// drive instead of staying on the gone drive's root.
void ListsTest::driveLetterGoneLeavesLists() {
#ifndef Q_OS_WIN
    QSKIP("Windows only: POSIX has no drive letters (see the unmounted rows)");
#else
    wchar_t letter = L'Q';
    while (letter < L'Z' && (GetLogicalDrives() & (1u << (letter - L'A'))) != 0)
        ++letter;
    const QString gone = QString(QChar(letter)).toLower() + ":\\music\\album";
    Browser b;
    b.Dir1.setPath(gone);
    const QString system = native(QDir::rootPath());
    QTRY_COMPARE(b.Dir1.path(), system);
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.path(), system);
#endif
}

void ListsTest::unreadableFolderLeavesListsUsable() {
#ifdef Q_OS_WIN
    QSKIP("POSIX only: chmod() cannot make a folder unreadable on Windows");
#else
    if (geteuid() == 0)
        QSKIP("permissions do not bind root");
#endif
    QTemporaryDir tmp;
    make(tmp.path(), "locked/hidden.mp3", Entry::File);
    make(tmp.path(), "open.mp3", Entry::File);
    const QByteArray locked = QFile::encodeName(tmp.path() + "/locked");
    QCOMPARE(chmod(locked.constData(), 0), 0);
    const auto unlock = qScopeGuard([&] { chmod(locked.constData(), 0755); });
    Browser b;
    b.Dir1.setPath(tmp.path() + "/locked");
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.Dir1.path(), native(tmp.path() + "/locked"));
    QCOMPARE(b.File1.fileNames(), QStringList());
    QCOMPARE(b.Dir1.subFolders(), QStringList());
    b.Dir1.setPath(tmp.path());
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.File1.fileNames(), QStringList{"open.mp3"});
}

void ListsTest::staleListingIsDropped() {
    QTemporaryDir tmp;
    make(tmp.path(), "small/only.mp3", Entry::File);
    make(tmp.path(), "big", Entry::Folder);
    for (int i = 0; i < 3000; ++i)
        make(tmp.path() + "/big", QString::number(i) + ".mp3", Entry::File);
    FileList File1;
    File1.setPattern("*.mp3");
    File1.setPath(tmp.path() + "/big");
    File1.setPath(tmp.path() + "/small");
    QTRY_VERIFY(!File1.isListing());
    QCOMPARE(File1.fileNames(), QStringList{"only.mp3"});
    File1.setPath(tmp.path() + "/big");
    QTRY_VERIFY(!File1.isListing());
    QCOMPARE(File1.fileNames().size(), 3000);
    QCOMPARE(File1.fileNames().at(10), QString("10.mp3"));
}

// A big list is laid out a batch at a time; a scroll to a row far down,
// asked for right after the list is replaced, lands when that row's batch is
// laid out, and a newer list drops it.
void ListsTest::scrollsToRowsLaidOutLater() {
    QStringList names;
    for (int i = 0; i < 50'000; ++i)
        names.append(QString::number(i));
    NameListModel model;
    NameListView view;
    view.setModel(&model);
    view.resize(100, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    model.replace(names);
    view.scrollTo(model.index(45'000), QAbstractItemView::PositionAtTop);
    QTRY_COMPARE(view.indexAt(QPoint(1, 1)).row(), 45'000);

    view.scrollToTop();
    model.replace(names);
    view.scrollTo(model.index(40'000), QAbstractItemView::PositionAtTop);
    model.replace(names);
    QTRY_VERIFY(view.visualRect(model.index(49'999)).isValid());
    QCOMPARE(view.indexAt(QPoint(1, 1)).row(), 0);
}

QTEST_MAIN(ListsTest)
#include "lists_test.moc"
