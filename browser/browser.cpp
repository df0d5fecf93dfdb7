/*
 * Carries a choice down from drive to directory to file list by setting the next list's path, and
 * joins the result.
 */
#include "browser.h"

#include "directory_list.h"
#include "drive_list.h"
#include "file_list.h"

#include <QDir>

void Drive1_Change(const DriveList& Drive1, DirectoryList& Dir1) {
    Dir1.setPath(Drive1.drive());
}

void Dir1_Change(const DirectoryList& Dir1, FileList& File1) {
    File1.setPath(Dir1.path());
}

QString selectedFilePath(const FileList& File1) {
    return File1.path() + QDir::separator() + File1.fileName();
}
