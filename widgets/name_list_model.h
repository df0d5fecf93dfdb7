#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>
#include <QStringList>

// A plain list of names for the folder and file lists, replaced whole: one
// reset, which a list view with uniform item sizes lays out without asking for
// each row. The rows are a few heading rows (the directory list's open
// folders), then the names. Names are file names as decodeFileName() gives
// them; they are shown with their undecodable bytes as U+FFFD. GUI thread only.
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
    // The icons of the heading rows and of the names; none by default.
    void setIcons(const QIcon& heading, const QIcon& names);

private:
    QStringList m_heading;
    QStringList m_names;
    QIcon m_headingIcon;
    QIcon m_namesIcon;
};

// Lets go of `names` on a worker thread: freeing 100,000 names holds a thread
// for milliseconds. Only the last holder of a shared list frees it.
void dropOffThread(QStringList names);

// The view of a NameListModel. It lays out a big list a batch of rows at a
// time, each batch a turn of the event loop, so 100,000 rows never hold the
// GUI thread for a frame; scrolling to a row whose batch is still to come
// happens when it comes. GUI thread only.
class NameListView : public QListView {
    Q_OBJECT
public:
    explicit NameListView(QWidget* parent = nullptr);

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void reset() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int m_pendingRow = -1;
    ScrollHint m_pendingHint = EnsureVisible;
};
