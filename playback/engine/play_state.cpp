/*
 * Passes notes from the commands to the current worker and the worker's moves back. take() and
 * settle() compare generations under the mutex, so a replaced worker gets nothing and changes
 * nothing. Each move stores the state, tells the observer, then wakes waiters.
 */
#include "play_state.h"

PlayState::PlayState(PlayStateObserver observer, std::function<void()> infoChanged)
    : m_observer(std::move(observer))
    , m_infoChanged(std::move(infoChanged)) {}

MediaInfo PlayState::info() const {
    std::lock_guard lock(m_mutex);
    return m_info;
}

// The observer runs with the mutex held: it may read the atomic state(), but calling info() would
// deadlock.
void PlayState::setStateLocked(int state) {
    m_state.store(state, std::memory_order_release);
    if (m_observer)
        m_observer(state);
    m_changed.notify_all();
}

void PlayState::tellInfoLocked() {
    if (m_infoChanged)
        m_infoChanged();
}

std::optional<PlayState::Mail> PlayState::take(unsigned generation) {
    std::lock_guard lock(m_mutex);
    if (generation != m_generation)
        return std::nullopt;
    // Copied before the exchange empties the open; paused and quit stay for later takes.
    Mail mail = m_mail;
    if (m_mail.open)
        m_opening = std::exchange(m_mail.open, std::nullopt);
    return mail;
}

void PlayState::settle(unsigned generation, int state, const Decoder* opened) {
    std::lock_guard lock(m_mutex);
    if (generation != m_generation || m_mail.open)
        return;
    m_opening.reset();
    // A pause stands where the worker is the one who paused (no device to
    // resume on); anything else ends what was asked of the media.
    m_mail.paused = state == wmppsPaused;
    if (opened) {
        const MediaTags tags = opened->tags();
        m_info.title = QString::fromStdString(tags.title);
        for (const std::string& artist : tags.artists)
            m_info.artists.append(QString::fromStdString(artist));
        m_info.album = QString::fromStdString(tags.album);
        // 441000 frames at a rate of 44100 give 10000000 microseconds.
        if (const int rate = opened->format().rate; tags.frames && rate > 0)
            m_info.length = std::chrono::microseconds(*tags.frames * 1'000'000 / unsigned(rate));
    }
    setStateLocked(state);
    if (opened)
        tellInfoLocked();
}
