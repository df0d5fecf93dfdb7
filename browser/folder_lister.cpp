/*
 * Reads and sorts folders on pool threads and delivers each result through a queued call to
 * receive(). A shared counter ties them together: every list() or cancel() raises it, and a result
 * counts only while the number it was started with is still the current one.
 */
#include "folder_lister.h"

#include "name_list_model.h"
#include "name_order.h"

FolderLister::FolderLister(EntryKind kind, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_generation(std::make_shared<std::atomic<quint64>>(0)) {
    // More than one worker, so a read stuck on a dead device does not hold up
    // the next folder; stuck workers finish or die with the process.
    m_pool.setMaxThreadCount(4);
}

FolderLister::~FolderLister() {
    cancel();
}

void FolderLister::cancel() {
    // This does not stop the worker at once; it finds its number outdated the next time it checks.
    ++*m_generation;
    m_busy = false;
}

void FolderLister::list(const QString& folder, const NamePattern& pattern, const QStringList& shown,
                        const FolderIdentity& expected) {
    cancel();
    m_busy = true;
    const quint64 generation = *m_generation;
    auto current = m_generation;
    const EntryKind kind = m_kind;
    m_pool.start([this, folder, pattern, shown, expected, kind, generation, current] {
        const auto stale = [&] { return *current != generation; };
        FolderContents contents = readFolder(folder, kind, pattern, stale, expected);
        if (stale())
            return;
        sortNaturally(contents.names);
        // The names are emptied when unchanged, so a receiver must look at that flag first. An
        // empty folder compared with an empty `shown` also counts as unchanged.
        if (contents.status == FolderContents::Status::Listed && contents.names == shown) {
            contents.unchanged = true;
            contents.names = {};
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, contents = std::move(contents)]() mutable {
                receive(generation, std::move(contents));
            },
            Qt::QueuedConnection);
    });
}

void FolderLister::receive(quint64 generation, FolderContents contents) {
    if (generation == *m_generation && contents.status != FolderContents::Status::Cancelled) {
        // Cleared before the signal, so a slot that calls list() again leaves the lister busy.
        m_busy = false;
        emit finished(contents);
    }
    dropOffThread(std::move(contents.names));
}
