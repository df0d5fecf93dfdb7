#pragma once

#include "folder_reader.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>

// Lists a folder off the GUI thread: the worker reads and sorts the names, and
// the GUI thread gets them finished, in one piece, so that showing even 100,000
// of them is a single model reset and no sorting or matching ever runs there.
// A new request abandons the one under way: its results are dropped. Lives on
// the GUI thread and emits there.
class FolderLister : public QObject {
    Q_OBJECT
public:
    explicit FolderLister(EntryKind kind, QObject* parent = nullptr);
    ~FolderLister() override;

    // `shown`, the names on show now, lets the worker find that nothing
    // changed, so the GUI thread need not compare 100,000 names to know.
    // `expected`, when valid, is the folder the path must still name (see
    // readFolder()).
    void list(const QString& folder, const NamePattern& pattern, const QStringList& shown = {},
              const FolderIdentity& expected = {});
    void cancel();
    bool isBusy() const { return m_busy; }

signals:
    // The folder's names in natural order. For Gone, `fallback` is the nearest
    // existing ancestor.
    void finished(const FolderContents& contents);

private:
    void receive(quint64 generation, FolderContents contents);

    const EntryKind m_kind;
    std::shared_ptr<std::atomic<quint64>> m_generation;
    bool m_busy = false;
    // Last, so it is destroyed (and waits for its workers) first.
    QThreadPool m_pool;
};
