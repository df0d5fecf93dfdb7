#pragma once

#include <QString>

class DirectoryList;
class DriveList;
class FileList;

// The glue that keeps the three lists in step. GUI thread only; nothing is
// kept between calls.

// The user picked a drive: the directory list moves to it (and raises its own change).
void Drive1_Change(const DriveList& Drive1, DirectoryList& Dir1);

// The directory list's path changed: the file list lists that folder.
void Dir1_Change(const DirectoryList& Dir1, FileList& File1);

// The file list's folder, the platform's separator and the selected name, joined
// as they stand: at a root the separator is doubled, which still names the file;
// with nothing selected the result ends in the separator.
QString selectedFilePath(const FileList& File1);
