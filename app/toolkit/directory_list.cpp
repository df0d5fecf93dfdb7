#include "directory_list.h"

#include "volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyledItemDelegate>

namespace {

constexpr int kRefreshDelayMs = 100;

QStringList ancestorsOf(const QString& folder) {
    QStringList chain{folder};
    for (QString parent = QFileInfo(folder).path(); parent != chain.first();
         parent = QFileInfo(parent).path())
        chain.prepend(QDir::toNativeSeparators(parent));
    return chain;
}

QString displayName(const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

// Draws each row one indent step deeper than the open folder above it, with an
// open or closed folder icon.
class FolderDelegate : public QStyledItemDelegate {
public:
    explicit FolderDelegate(DirectoryList* list)
        : QStyledItemDelegate(list)
        , m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->icon = folderIcon(index.row() < m_list->openFolderCount());
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->rect.adjust(indent(index), 0, 0, 0);
    }

private:
    // The style looks its icons up in the icon theme on every call, which cost
    // milliseconds at the first paint; the two icons are fetched once.
    const QIcon& folderIcon(bool open) const {
        QIcon& icon = open ? m_openIcon : m_closedIcon;
        if (icon.isNull()) {
            icon = m_list->style()->standardIcon(open ? QStyle::SP_DirOpenIcon
                                                      : QStyle::SP_DirClosedIcon);
        }
        return icon;
    }

    int indent(const QModelIndex& index) const {
        const int level = std::min(index.row(), m_list->openFolderCount());
        return level * m_list->fontMetrics().averageCharWidth() * 2;
    }

    const DirectoryList* m_list;
    mutable QIcon m_openIcon;
    mutable QIcon m_closedIcon;
};

} // namespace

DirectoryList::DirectoryList(QWidget* parent)
    : NameListView(parent)
    , m_path(QDir::toNativeSeparators(QDir::currentPath()))
    , m_drive(driveOfFolder(m_path))
    , m_lister(EntryKind::Folders) {
    setModel(&m_model);
    setItemDelegate(new FolderDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshDelayMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &DirectoryList::refresh);
    connect(&m_watcher, &FolderWatcher::changed, &m_refreshTimer, qOverload<>(&QTimer::start));
    // The folder is read while the watch is being set up; what changed in
    // between shows only in a second reading.
    connect(&m_watcher, &FolderWatcher::armed, &m_refreshTimer, qOverload<>(&QTimer::start));
    connect(&m_lister, &FolderLister::finished, this, &DirectoryList::finishListing);
    connect(this, &QAbstractItemView::doubleClicked, this, &DirectoryList::open);
    startListing();
}

QString DirectoryList::path() const {
    return m_path;
}

void DirectoryList::setPath(const QString& path) {
    if (!isDriveString(path)) {
        moveTo(absoluteFolder(m_path, path));
        return;
    }
    m_lastFolderOfDrive.insert(m_drive, m_path);
    m_drive = path;
    moveTo(m_lastFolderOfDrive.value(path, QDir::toNativeSeparators(rootOfDrive(path))));
}

QStringList DirectoryList::subFolders() const {
    return m_model.names();
}

bool DirectoryList::isListing() const {
    return m_lister.isBusy();
}

void DirectoryList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        open(currentIndex());
        return;
    }
    NameListView::keyPressEvent(event);
}

void DirectoryList::open(const QModelIndex& index) {
    if (!index.isValid())
        return;
    const int row = index.row();
    moveTo(row < m_openCount ? m_openFolders.at(row) : childPath(m_path, m_model.row(row)));
}

void DirectoryList::moveTo(const QString& folder) {
    if (folder == m_path) {
        refresh();
        return;
    }
    m_path = folder;
    updateDrive();
    startListing();
    emit changed();
}

// The path stays on the drive it was reached through (a drive string) while it
// is inside that drive's root, unless the mount table puts it on a volume
// mounted deeper down.
void DirectoryList::updateDrive() {
    const QString mounted = driveOfFolder(m_path);
    const QString root = rootOfDrive(m_drive);
    const bool inside = m_path == root || m_path.startsWith(childPath(root, QString()));
    if (!inside || rootOfDrive(mounted).size() > root.size())
        m_drive = mounted;
}

void DirectoryList::startListing() {
    m_watcher.watch(m_path);
    m_refreshTimer.stop();
    m_refreshing = false;
    m_refreshPending = false;
    m_openFolders = ancestorsOf(m_path);
    showOpenFolders({});
    m_lister.list(m_path, NamePattern());
}

void DirectoryList::refresh() {
    if (m_lister.isBusy() && !m_refreshing) {
        m_refreshPending = true; // after the listing under way, not instead of it
        return;
    }
    m_refreshing = true;
    m_lister.list(m_path, NamePattern(), m_model.names());
}

void DirectoryList::showOpenFolders(const QStringList& subFolders) {
    QStringList rows;
    for (const QString& folder : std::as_const(m_openFolders))
        rows.append(displayName(folder));
    m_openCount = int(rows.size());
    m_model.replace(subFolders, std::move(rows));
    setCurrentIndex(m_model.index(m_openCount - 1));
}

void DirectoryList::finishListing(const FolderContents& contents) {
    if (contents.status == FolderContents::Status::Gone) {
        moveTo(QDir::toNativeSeparators(contents.fallback));
        return;
    }
    if (!std::exchange(m_refreshing, false)) {
        // Only the open folders were shown, and the cursor may have moved among them.
        const int row = currentIndex().row();
        showOpenFolders(contents.names);
        if (row >= 0 && row < m_openCount)
            setCurrentIndex(m_model.index(row));
    } else if (!contents.unchanged) {
        const QModelIndex current = currentIndex();
        const QString currentName =
            current.row() >= m_openCount ? m_model.row(current.row()) : QString();
        showOpenFolders(contents.names);
        if (const qsizetype row = m_model.names().indexOf(currentName); row >= 0)
            setCurrentIndex(m_model.index(m_openCount + int(row)));
    }
    emit listed();
    if (std::exchange(m_refreshPending, false))
        refresh();
}
