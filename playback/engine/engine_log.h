#pragma once

#include <QLoggingCategory>

// Why a file or the device could not be used. Off by default, so a user
// sees nothing of it; on with QT_LOGGING_RULES="vortelan.engine.info=true".
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
