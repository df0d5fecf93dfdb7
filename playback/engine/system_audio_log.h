#pragma once

// Sends what the system's audio libraries print on their own to the engine's
// log instead of the program's standard error. With no sound server and no
// sound card, ALSA prints eight lines at every try to open a device, and SDL
// goes through it on Linux. Idempotent; does nothing where there is no such
// library.
void routeSystemAudioMessages();
