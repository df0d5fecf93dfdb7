#include "name_list_model.h"

int NameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_names.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return m_names.at(index.row());
    return {};
}

void NameListModel::append(const QStringList& names) {
    if (names.isEmpty())
        return;
    const int first = int(m_names.size());
    beginInsertRows(QModelIndex(), first, first + int(names.size()) - 1);
    m_names.append(names);
    endInsertRows();
}

void NameListModel::replace(const QStringList& names) {
    beginResetModel();
    m_names = names;
    endResetModel();
}
