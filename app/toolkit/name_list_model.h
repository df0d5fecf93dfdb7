#pragma once

#include <QAbstractListModel>
#include <QStringList>

// A plain list of names for the folder and file lists: cheap to grow a batch at
// a time and to replace whole. GUI thread only.
class NameListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QStringList& names() const { return m_names; }
    void append(const QStringList& names);
    void replace(const QStringList& names);

private:
    QStringList m_names;
};
