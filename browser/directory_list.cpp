#include "directory_list.h"

#include "volumes.h"

#include <QFileInfo>
#include <QIconEngine>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace {

constexpr int kIconSize = 16;
// How many average characters of the current folder's name stay in view
// however deep the path.
constexpr int kNameRoom = 8;

QString displayName(const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

// A folder drawn from shapes, so it is sharp at every scale and looks the same
// on every platform: the style's own open and closed folders differ by a few
// pixels at best. The open one has its front flap tipped forward and shows its
// light inside, so the path's folders stand apart from those within at a glance.
class FolderIconEngine : public QIconEngine {
public:
    explicit FolderIconEngine(bool open)
        : m_open(open) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 16.0, rect.height() / 16.0);
        const QColor edge = mode == QIcon::Disabled ? QColor(Qt::gray) : QColor(0x7a5a10);
        QPen pen(edge, 1.0);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        QPainterPath back;
        back.moveTo(1.5, 13.5);
        back.lineTo(1.5, 3.5);
        back.lineTo(6.0, 3.5);
        back.lineTo(7.5, 5.0);
        back.lineTo(14.5, 5.0);
        back.lineTo(14.5, 13.5);
        back.closeSubpath();
        if (!m_open) {
            painter->setBrush(QColor(0xe8b93c));
            painter->drawPath(back);
            painter->drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
        } else {
            painter->setBrush(QColor(0xb8860b));
            painter->drawPath(back);
            painter->setBrush(QColor(0xfff3c4));
            painter->drawPolygon(QPolygonF{{4.5, 7.5}, {15.5, 7.5}, {12.5, 13.5}, {1.5, 13.5}});
        }
        painter->restore();
    }

    // Drawn at the size asked for, which on a dense screen is already the
    // size in device pixels.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, pixmap.rect(), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new FolderIconEngine(m_open); }

private:
    const bool m_open;
};

// Draws each row one indent step deeper than the open folder above it
// (see DirectoryList::indentOf()), one line of text beside a small icon.
class FolderDelegate : public QStyledItemDelegate {
public:
    explicit FolderDelegate(DirectoryList* list)
        : QStyledItemDelegate(list)
        , m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The style's margins would make a row half as tall again; the list's
        // rows are a line of text beside a 16-pixel icon, like its forebears'.
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        const int line = std::max(option.decorationSize.height(), option.fontMetrics.height());
        return {size.width() + m_list->indentOf(index.row()), line + 1};
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->rect.adjust(m_list->indentOf(index.row()), 0, 0, 0);
    }

private:
    const DirectoryList* m_list;
};

} // namespace

DirectoryList::DirectoryList(QWidget* parent)
    : NameListView(parent)
    , m_path(processFolder())
    , m_drive(driveOfFolder(m_path))
    , m_startFolder(m_path)
    , m_startDrive(m_drive)
    , m_folder(EntryKind::Folders, m_model) {
    setModel(&m_model);
    setIconSize(QSize(kIconSize, kIconSize));
    m_model.setIcons(QIcon(new FolderIconEngine(true)), QIcon(new FolderIconEngine(false)));
    setItemDelegate(new FolderDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(&m_folder, &FollowedFolder::read, this, &DirectoryList::finishListing);
    // Even at the same path, the folder there now is another one.
    connect(&m_folder, &FollowedFolder::gone, this, &DirectoryList::enter);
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
    // The program never changes the process's folder, so the drive it started
    // on is still at that folder, and every other drive at its root.
    m_drive = driveOfDriveString(path);
    moveTo(m_drive == m_startDrive ? m_startFolder : rootOfDrive(m_drive));
}

int DirectoryList::indentOf(int row) const {
    const int step = iconSize().width() / 2; // each icon starts under its parent's middle
    const int room =
        viewport()->width() - iconSize().width() - kNameRoom * fontMetrics().averageCharWidth();
    // The sub-folders are one level below the current folder. On a path too
    // deep for every level to have its own step, the shallowest levels share
    // the left edge, so the current folder keeps its place in view.
    const int levels = std::max(1, room / std::max(1, step));
    const int shared = std::max(0, m_openCount - levels);
    return std::max(0, std::min(row, m_openCount) - shared) * step;
}

QStringList DirectoryList::subFolders() const {
    return m_model.names();
}

bool DirectoryList::isListing() const {
    return m_folder.isListing();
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
        m_folder.refresh();
        return;
    }
    enter(folder);
}

void DirectoryList::enter(const QString& folder) {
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
    m_openFolders = ancestorsOf(m_path);
    showOpenFolders({});
    m_folder.follow(m_path, NamePattern());
}

void DirectoryList::showOpenFolders(const QStringList& subFolders) {
    QStringList rows;
    for (const QString& folder : std::as_const(m_openFolders))
        rows.append(displayName(folder));
    m_openCount = int(rows.size());
    m_model.replace(subFolders, std::move(rows));
    setCurrentIndex(m_model.index(m_openCount - 1));
}

void DirectoryList::finishListing(const FolderContents& contents, bool refreshed) {
    if (!refreshed) {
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
}
