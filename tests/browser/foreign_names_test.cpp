// Names that are not UTF-8 (Latin-1 from old disks, stray bytes) from the
// listing to the engine's open: a folder so named is entered, its files are
// listed and followed on disk, and one of them plays through the real engine.
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "browser.h"
#include "commands.h"
#include "compare_lists.h"
#include "directory_list.h"
#include "file_list.h"
#include "file_names.h"
#include "media_engine.h"
#include "text_box.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class ForeignNamesTest : public QObject {
    Q_OBJECT
private slots:
    void latin1FolderAndFilePlay();
};

void ForeignNamesTest::latin1FolderAndFilePlay() {
    QTemporaryDir tmp;
    const QByteArray base = QFile::encodeName(tmp.path());
    const QByteArray folder = base + "/M\xfcsik";
    const QByteArray file = folder + "/caf\xe9.wav";
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    const QString source = tmp.filePath("tone.wav");
    QVERIFY(fixtures::writeSineWav(source, {.amplitude = 0.3, .seconds = 20.0}));
    QCOMPARE(std::rename(QFile::encodeName(source).constData(), file.constData()), 0);
    const auto cleanUp = qScopeGuard([&] {
        // QTemporaryDir cannot name these to remove them.
        ::unlink(file.constData());
        ::unlink((folder + "/\xe9t\xe9.mp3").constData());
        ::rmdir(folder.constData());
    });

    DirectoryList Dir1;
    FileList File1;
    File1.setPattern("*.mp3;*.wav");
    connect(&Dir1, &DirectoryList::changed, &File1, [&] { Dir1_Change(Dir1, File1); });
    Dir1.show();
    Dir1.setPath(tmp.path());
    QTRY_VERIFY(!Dir1.isListing() && !File1.isListing());

    // The user opens the folder with Enter.
    const QString folderName = decodeFileName("M\xfcsik");
    const qsizetype sub = Dir1.subFolders().indexOf(folderName);
    QVERIFY(sub >= 0);
    Dir1.setCurrentIndex(Dir1.model()->index(Dir1.openFolderCount() + int(sub), 0));
    QSignalSpy listed(&File1, &FileList::listed);
    QTest::keyClick(&Dir1, Qt::Key_Return);
    QCOMPARE(encodeFileName(Dir1.path()), folder);
    QCOMPARE(encodeFileName(File1.path()), folder);
    // The listing, then the second reading once the watch is armed; what
    // changes after that is seen only by the watch.
    QTRY_COMPARE(listed.count(), 2);

    const QString fileName = decodeFileName("caf\xe9.wav");
    QCOMPARE(File1.fileNames(), QStringList{fileName});
    // Shown with a replacement character, never as a lone surrogate.
    QCOMPARE(File1.model()->index(0, 0).data().toString(), QStringLiteral(u"caf\ufffd.wav"));

    // Followed on disk: the watch finds the folder by its bytes as well.
    const int fd = ::open((folder + "/\xe9t\xe9.mp3").constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    QTRY_COMPARE(File1.fileNames().size(), 2);
    QVERIFY(File1.fileNames().contains(decodeFileName("\xe9t\xe9.mp3")));

    File1.setFileName(fileName);
    QCOMPARE(encodeFileName(selectedFilePath(File1)), file);
    const std::unique_ptr<MediaEngine> engine = makeAudioEngine();
    TextBox enemies;
    QStringList prompts;
    playButton_Click(*engine, File1, enemies,
                     [&prompts](const QString& prompt) { prompts << prompt; });
    QCOMPARE(engine->URL(), selectedFilePath(File1));
    QTRY_COMPARE_WITH_TIMEOUT(engine->playState(), int(wmppsPlaying), 10000);
    QVERIFY(prompts.isEmpty());
}

QTEST_MAIN(ForeignNamesTest)
#include "foreign_names_test.moc"
