#pragma once

#include "media_engine.h"

#include <QString>

#include <memory>

// The real engine, loaded from its module (vortelan_audio) at the first URL
// write instead of at start-up. The audio stack is some thirty libraries, and
// each library in the process lengthens every symbol lookup that follows,
// those of Qt's plug-ins at start-up among them.
//
// The module loads on a thread of its own; meanwhile the engine reads
// wmppsTransitioning and keeps what it is told (the last URL, the volume),
// then hands both on. A module that cannot be loaded leaves the state at
// wmppsReady, as a file that cannot be played would.
std::unique_ptr<MediaEngine> makeLazyAudioEngine(QString modulePath);

// The module of the program running: beside it in the build tree, or in
// lib/vortelan beside its bin folder once installed.
QString audioModulePath();
