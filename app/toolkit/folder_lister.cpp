#include "folder_lister.h"

#include "name_order.h"

#include <algorithm>

namespace {

// A shown list lays out all its rows again after each batch, so each batch
// doubles the one before: the first lands at once, and the layouts together
// cost about twice the last one.
constexpr qsizetype kFirstBatch = 2'000;

} // namespace

FolderLister::FolderLister(EntryKind kind, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_generation(std::make_shared<std::atomic<quint64>>(0)) {
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(0);
    connect(&m_batchTimer, &QTimer::timeout, this, &FolderLister::emitNextBatch);
    // More than one worker, so a read stuck on a dead device does not hold up
    // the next folder; stuck workers finish or die with the process.
    m_pool.setMaxThreadCount(4);
}

FolderLister::~FolderLister() {
    // Makes running workers stale before the pool's destructor waits for them.
    cancel();
}

void FolderLister::cancel() {
    ++*m_generation;
    m_busy = false;
    m_batchTimer.stop();
    m_pending = {};
}

void FolderLister::list(const QString& folder, const NamePattern& pattern) {
    cancel();
    m_busy = true;
    const quint64 generation = *m_generation;
    auto current = m_generation;
    const EntryKind kind = m_kind;
    m_pool.start([this, folder, pattern, kind, generation, current] {
        const auto stale = [&] { return *current != generation; };
        FolderContents contents = readFolder(folder, kind, pattern, stale);
        if (stale())
            return;
        std::sort(contents.names.begin(), contents.names.end(), naturalLess);
        QMetaObject::invokeMethod(
            this, [this, generation, contents] { receive(generation, contents); },
            Qt::QueuedConnection);
    });
}

void FolderLister::receive(quint64 generation, const FolderContents& contents) {
    if (generation != *m_generation || contents.status == FolderContents::Status::Cancelled)
        return;
    m_pending = contents;
    m_sent = 0;
    emitNextBatch();
}

void FolderLister::emitNextBatch() {
    const QStringList slice = m_pending.names.mid(m_sent, std::max(kFirstBatch, m_sent));
    m_sent += slice.size();
    const quint64 generation = *m_generation;
    if (!slice.isEmpty())
        emit batch(slice);
    if (generation != *m_generation)
        return; // a receiver started another listing
    if (m_sent < m_pending.names.size()) {
        m_batchTimer.start();
        return;
    }
    const FolderContents done = std::exchange(m_pending, {});
    m_busy = false;
    emit finished(done.status, done.fallback);
}
