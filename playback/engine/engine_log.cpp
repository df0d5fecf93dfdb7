/*
 * Defines the engine's log category, enabled from warnings upwards by default.
 */
#include "engine_log.h"

Q_LOGGING_CATEGORY(lcEngine, "vortelan.engine", QtWarningMsg)
