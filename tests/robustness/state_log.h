#pragma once

#include "audio_engine.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

// Every play state an engine takes, in order, as its observer reports them:
// a row can then say "never reached 3", not only "is not 3 now". Must outlive
// the engine it observes.
class StateLog {
public:
    // For makeAudioEngine(); called on the engine's threads.
    PlayStateObserver observer();

    // Waits, handling events, until done(last state) holds or timeoutMs passes.
    // Returns whether done held.
    bool until(const std::function<bool(int)>& done, int timeoutMs) const;

    bool seen(int state) const;
    int last() const;
    // The states taken, in order, repeats collapsed: "9 3 8 1".
    QString history() const;
    // Forgets what was seen so far, for the next write.
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<int> m_states;
};
