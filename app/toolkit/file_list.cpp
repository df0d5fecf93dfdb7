/*
 * Keeps the folder and pattern, starting in the process's current directory, and names the
 * selected file.
 */
#include "file_list.h"

#include <QDir>

FileList::FileList(QWidget* parent) : QListWidget(parent), m_path(QDir::currentPath()) {}

QString FileList::path() const { return m_path; }
void FileList::setPath(const QString& path) { m_path = path; }
QString FileList::pattern() const { return m_pattern; }
void FileList::setPattern(const QString& pattern) { m_pattern = pattern; }

QString FileList::fileName() const
{
    // An item can be current without being selected, so both are checked.
    const QListWidgetItem* item = currentItem();
    return item && item->isSelected() ? item->text() : QString();
}
