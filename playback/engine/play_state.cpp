/*
 * Each worker-side call locks the mutex and changes nothing when the caller's generation is not
 * the current one; the settling calls also give way to an open still in the mailbox. take() moves
 * that open to m_opening, and settle() clears it and publishes the state. Both callbacks run with
 * the mutex held, so they must not call info(), which locks it again; state() takes no lock.
 */
#include "play_state.h"

PlayState::PlayState(PlayStateObserver observer, std::function<void()> infoChanged)
    : m_observer(std::move(observer))
    , m_infoChanged(std::move(infoChanged)) {}

MediaInfo PlayState::info() const {
    std::lock_guard lock(m_mutex);
    return m_info;
}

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
    Mail mail = m_mail;
    // Emptying the mailbox's open lets this worker's settle() through again; paused and quit stay
    // set for later calls.
    if (m_mail.open)
        m_opening = std::exchange(m_mail.open, std::nullopt);
    m_mail.seek.reset();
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
    // Only the first move after an open replaces m_info; an ended followed by a stopped keeps it.
    const bool newPlay = std::exchange(m_newPlay, false);
    if (newPlay) {
        MediaInfo info;
        info.play = m_info.play + 1;
        if (opened) {
            const MediaTags tags = opened->tags();
            info.title = QString::fromStdString(tags.title);
            for (const std::string& artist : tags.artists)
                info.artists.append(QString::fromStdString(artist));
            info.album = QString::fromStdString(tags.album);
            const int rate = opened->format().rate;
            std::optional<std::uint64_t> frames = tags.frames;
            if (tags.framesEstimated)
                if (const auto exact = opened->exactFrames())
                    frames = exact;
            // Multiplying first keeps fractions of a second: 66150 frames at 44100 give 1500000
            // us. An estimate stands until settleLength() corrects it.
            if (frames && rate > 0)
                info.length = std::chrono::microseconds(*frames * 1'000'000 / unsigned(rate));
            info.seekable = opened->canSeek();
            if (tags.picture) {
                info.picture = QByteArray(reinterpret_cast<const char*>(tags.picture->bytes.data()),
                                          qsizetype(tags.picture->bytes.size()));
                info.pictureType = QString::fromStdString(tags.picture->mimeType);
            }
        }
        m_info = std::move(info);
    }
    setStateLocked(state);
    if (newPlay)
        tellInfoLocked();
}

void PlayState::settleLength(unsigned generation, std::chrono::microseconds length) {
    std::lock_guard lock(m_mutex);
    // While m_newPlay is set, m_info still describes the previous play, which must not get this
    // length.
    if (generation != m_generation || m_mail.open || m_newPlay || m_info.length == length)
        return;
    m_info.length = length;
    tellInfoLocked();
}

void PlayState::settlePlace(unsigned generation, Place place) {
    std::lock_guard lock(m_mutex);
    if (generation != m_generation || m_mail.open)
        return;
    m_place = place;
}
