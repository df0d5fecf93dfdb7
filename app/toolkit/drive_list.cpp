/*
 * The drive is the current item's user data, empty without one.
 */
#include "drive_list.h"

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {}

QString DriveList::drive() const { return currentData().toString(); }
