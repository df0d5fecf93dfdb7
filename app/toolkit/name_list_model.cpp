/*
 * Presents headings and names as one flat list, replaced whole within a model reset, with the old
 * names then released off the calling thread.
 */
#include "name_list_model.h"

#include <QThreadPool>

int NameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_heading.size() + m_names.size());
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return row(index.row());
    return {};
}

const QString& NameListModel::row(int row) const {
    // With 2 headings, row 5 is name 3; callers must keep `row` within rowCount().
    return row < m_heading.size() ? m_heading.at(row) : m_names.at(row - m_heading.size());
}

void NameListModel::replace(QStringList names, QStringList heading) {
    beginResetModel();
    // `names` now holds the old list, kept until the reset has ended.
    std::swap(m_names, names);
    m_heading = std::move(heading);
    endResetModel();
    dropOffThread(std::move(names));
}

void dropOffThread(QStringList names) {
    // Fewer than 1,000 names are released here, on return.
    if (names.size() < 1'000)
        return;
    QThreadPool::globalInstance()->start([names = std::move(names)]() mutable { names = {}; });
}
