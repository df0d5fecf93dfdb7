#include "name_list_model.h"

#include "file_names.h"

#include <QThreadPool>

int NameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_heading.size() + m_names.size());
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return displayFileName(row(index.row()));
    if (role == Qt::DecorationRole) {
        const QIcon& icon = index.row() < m_heading.size() ? m_headingIcon : m_namesIcon;
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    return {};
}

const QString& NameListModel::row(int row) const {
    return row < m_heading.size() ? m_heading.at(row) : m_names.at(row - m_heading.size());
}

void NameListModel::replace(QStringList names, QStringList heading) {
    beginResetModel();
    std::swap(m_names, names);
    m_heading = std::move(heading);
    endResetModel();
    dropOffThread(std::move(names));
}

void NameListModel::setIcons(const QIcon& heading, const QIcon& names) {
    m_headingIcon = heading;
    m_namesIcon = names;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

namespace {

// Freeing is work for when a core has nothing else to do. A thread of normal
// priority, woken by the GUI thread, tends to be put on the GUI thread's own
// core and to hold it there for the milliseconds the freeing takes; an idle
// one never takes a core from a thread that wants it.
struct DropPool : QThreadPool {
    DropPool() {
        setMaxThreadCount(1);
        setThreadPriority(QThread::IdlePriority);
    }
};

// A function's static rather than Q_GLOBAL_STATIC, whose guard uses a bare
// fence that ThreadSanitizer cannot follow.
DropPool& dropPool() {
    static DropPool pool;
    return pool;
}

} // namespace

void dropOffThread(QStringList names) {
    if (names.size() < 1'000)
        return;
    dropPool().start([names = std::move(names)]() mutable { names = {}; });
}

namespace {

// About a millisecond of layout on a busy machine.
constexpr int kLayoutBatch = 10'000;

} // namespace

NameListView::NameListView(QWidget* parent)
    : QListView(parent) {
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(kLayoutBatch);
}

void NameListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // A row not laid out yet has no place to scroll to.
    if (index.isValid() && !visualRect(index).isValid()) {
        m_pendingRow = index.row();
        m_pendingHint = hint;
        return;
    }
    m_pendingRow = -1;
    QListView::scrollTo(index, hint);
}

void NameListView::reset() {
    m_pendingRow = -1;
    QListView::reset();
}

void NameListView::timerEvent(QTimerEvent* event) {
    QListView::timerEvent(event);
    if (m_pendingRow < 0 || m_pendingRow >= model()->rowCount(rootIndex()))
        return;
    const QModelIndex pending = model()->index(m_pendingRow, modelColumn(), rootIndex());
    if (visualRect(pending).isValid())
        scrollTo(pending, m_pendingHint);
}
