#pragma once

#include "audio_engine.h"
#include "decoder.h"
#include "wakeup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The play state and the mailbox, shared by the commands and the workers,
// and the rules of who may change them. Outlives the engine while a worker
// that could not be stopped still runs.
//
// A command sets the state it leads to at once, under the lock, so that it
// reads back right away, and leaves a note in the mailbox; the worker acts on
// the note when it next wakes. The worker's own moves (the first samples
// heard, the end of the media, a lost device, a failed open) are made under
// the same lock and win over notes that no longer apply: a pause that comes
// after the end is dropped. Only a newer open is never overridden, for its 9
// stands until the worker gets to it. The commands and the current worker,
// under this lock, are the only writers of the state.
//
// One worker at a time is current, by its generation; the moves of one that
// has been given up (stuck in a read) change nothing.
class PlayState {
public:
    struct Mail {
        std::optional<std::string> open;
        std::optional<std::chrono::microseconds> seek;
        bool paused = false;
        bool quit = false;
    };
    // Where the media is: `base`, plus what the device has taken since the
    // last play began while `counting`.
    struct Place {
        std::chrono::microseconds base{0};
        bool counting = true;
    };

    PlayState(PlayStateObserver observer, std::function<void()> infoChanged);

    int state() const { return m_state.load(std::memory_order_acquire); }
    MediaInfo info() const;

    // The worker's side. take() returns what is asked, the open and the seek
    // consumed, and nothing once the worker is no longer current; settle()
    // makes its move. The first move after an open begins the new play's
    // info, with what the decoder of the media it `opened` read (nothing
    // when it failed): one change of info() per play. settleLength() tells
    // the exact length found later, a second change where it differs.
    std::optional<Mail> take(unsigned generation);
    void settle(unsigned generation, int state, const Decoder* opened = nullptr);
    void settleLength(unsigned generation, std::chrono::microseconds length);
    void settlePlace(unsigned generation, Place place);

    std::atomic<int> volume{MediaSettings::kDefaultVolume};

private:
    friend class EngineControl;

    void setStateLocked(int state);
    void tellInfoLocked();

    const PlayStateObserver m_observer;
    const std::function<void()> m_infoChanged;
    std::atomic<int> m_state{wmppsUndefined};

    mutable std::mutex m_mutex;
    // Told of every state set, and of every worker that finished.
    std::condition_variable m_changed;
    Mail m_mail;
    MediaInfo m_info;
    // An open was asked for: the next settle() begins a new play's info.
    bool m_newPlay = false;
    Place m_place;
    // What the current worker is opening, until it is heard or fails.
    std::optional<std::string> m_opening;
    unsigned m_generation = 0;
    // The current worker's wake-up, which the commands post.
    std::shared_ptr<Wakeup> m_wakeup;
    bool m_closing = false;
};
