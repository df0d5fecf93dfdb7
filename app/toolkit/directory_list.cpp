#include "directory_list.h"

#include <QDir>

DirectoryList::DirectoryList(QWidget* parent) : QListWidget(parent), m_path(QDir::currentPath()) {}

QString DirectoryList::path() const { return m_path; }

void DirectoryList::setPath(const QString& path)
{
    m_path = path;
    emit changed();
}
