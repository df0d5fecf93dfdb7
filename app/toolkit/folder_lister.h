#pragma once

#include "folder_reader.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

// Lists a folder off the GUI thread and hands the sorted names back on it in
// batches, one batch per turn of the event loop, so a huge folder never holds
// the GUI thread for long. A new request abandons the one under way: its
// results are dropped. Lives on the GUI thread and emits there.
class FolderLister : public QObject {
    Q_OBJECT
public:
    explicit FolderLister(EntryKind kind, QObject* parent = nullptr);
    ~FolderLister() override;

    void list(const QString& folder, const NamePattern& pattern);
    void cancel();
    bool isBusy() const { return m_busy; }

signals:
    // Consecutive slices of the folder's names, in natural order.
    void batch(const QStringList& names);
    // After the last batch. For Gone, `fallback` is the nearest existing ancestor.
    void finished(FolderContents::Status status, const QString& fallback);

private:
    void receive(quint64 generation, const FolderContents& contents);
    void emitNextBatch();

    const EntryKind m_kind;
    std::shared_ptr<std::atomic<quint64>> m_generation;
    bool m_busy = false;
    FolderContents m_pending;
    qsizetype m_sent = 0;
    QTimer m_batchTimer;
    // Last, so it is destroyed (and waits for its workers) first.
    QThreadPool m_pool;
};
