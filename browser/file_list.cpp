/*
 * Shows the files of one folder that match a pattern. Changing the path or the pattern goes
 * through startListing(), which empties the model and hands the request to m_folder; the names
 * arrive later in finishListing(). When the folder goes away, the gone signal feeds a replacement
 * path into setPath(), so the list starts over there.
 */
#include "file_list.h"

#include <QStyledItemDelegate>

namespace {

// A row is one line of text and a pixel, as Linux's style draws it, on every
// platform: the Windows style's item margins, two pixels more, would show
// fewer names and bring the scroll bar sooner.
class LineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(),
                option.fontMetrics.height() + 1};
    }
};

} // namespace

FileList::FileList(QWidget* parent)
    : NameListView(parent)
    , m_path(processFolder())
    , m_pattern(QStringLiteral("*.*"))
    , m_folder(EntryKind::Files, m_model) {
    setModel(&m_model);
    setItemDelegate(new LineDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    connect(&m_folder, &FollowedFolder::read, this, &FileList::finishListing);
    connect(&m_folder, &FollowedFolder::gone, this, &FileList::setPath);
    startListing();
}

QString FileList::path() const {
    return m_path;
}

void FileList::setPath(const QString& path) {
    // Resolved against the old path: from /a/b, "../c" gives /a/c. The listing restarts even if
    // the path stays the same.
    m_path = absoluteFolder(m_path, path);
    startListing();
}

QString FileList::pattern() const {
    return m_pattern;
}

void FileList::setPattern(const QString& pattern) {
    m_pattern = pattern;
    startListing();
}

QString FileList::fileName() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // No leading rows are given to replace() here, so a view row is also the index into names().
    return selected.isEmpty() ? QString() : m_model.names().at(selected.first().row());
}

void FileList::setFileName(const QString& name) {
    const qsizetype row = name.isEmpty() ? -1 : m_model.names().indexOf(name);
    if (row < 0) {
        selectionModel()->clear();
        return;
    }
    setCurrentIndex(m_model.index(int(row)));
}

QStringList FileList::fileNames() const {
    return m_model.names();
}

bool FileList::isListing() const {
    return m_folder.isListing();
}

void FileList::startListing() {
    m_model.replace({});
    m_folder.follow(m_path, NamePattern(m_pattern));
}

void FileList::finishListing(const FolderContents& contents, bool refreshed) {
    if (!refreshed) {
        m_model.replace(contents.names);
    } else if (!contents.unchanged) {
        // Row numbers may shift in a refresh, so the selection and the top row are remembered by
        // name: if a new file sorts in above row 4, that row's name is found again at row 5.
        const QString selected = fileName();
        const QModelIndex top = indexAt(QPoint(0, 0));
        const QString topName = top.isValid() ? m_model.names().at(top.row()) : QString();
        m_model.replace(contents.names);
        // Comes before the scroll below, since making a row current can itself scroll the view.
        setFileName(selected);
        if (const qsizetype row = m_model.names().indexOf(topName); row >= 0)
            scrollTo(m_model.index(int(row)), QAbstractItemView::PositionAtTop);
    }
    emit listed();
}
