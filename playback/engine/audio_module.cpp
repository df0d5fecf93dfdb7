// The engine as a module of its own, so that the program loads SDL2,
// libsndfile, libmpg123 and what they bring only after start-up.
// One symbol is exported; everything else stays inside.
#include "audio_engine.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT MediaEngine* vortelan_make_audio_engine() {
    return makeAudioEngine().release();
}
