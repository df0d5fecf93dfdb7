#pragma once

#include <QAbstractListModel>
#include <QStringList>

// A plain list of names for the folder and file lists, replaced whole: one
// reset, which a list view with uniform item sizes lays out without asking for
// each row. The rows are a few heading rows (the directory list's open
// folders), then the names. GUI thread only.
class NameListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QStringList& heading() const { return m_heading; }
    const QStringList& names() const { return m_names; }
    // The text of a row, heading rows first.
    const QString& row(int row) const;
    void replace(QStringList names, QStringList heading = {});

private:
    QStringList m_heading;
    QStringList m_names;
};

// Lets go of `names` on a worker thread: freeing 100,000 names holds a thread
// for milliseconds. Only the last holder of a shared list frees it.
void dropOffThread(QStringList names);
