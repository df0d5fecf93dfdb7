/*
 * Collects the states an engine reports on its own threads so that the test's thread can wait for
 * one or look back; m_mutex guards the list between them.
 */
#include "state_log.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTest>

PlayStateObserver StateLog::observer() {
    return [this](int state) {
        std::lock_guard lock(m_mutex);
        // After clear() even a repeat of the last state is recorded.
        if (m_states.isEmpty() || m_states.last() != state)
            m_states.append(state);
    };
}

bool StateLog::until(const std::function<bool(int)>& done, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still looks once. States that come and go
        // between two polls are missed here; seen() finds them.
        if (done(last()))
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(2);
    }
}

bool StateLog::seen(int state) const {
    std::lock_guard lock(m_mutex);
    return m_states.contains(state);
}

int StateLog::last() const {
    std::lock_guard lock(m_mutex);
    return m_states.isEmpty() ? wmppsUndefined : m_states.last();
}

QString StateLog::history() const {
    std::lock_guard lock(m_mutex);
    QStringList parts;
    for (int state : m_states)
        parts.append(QString::number(state));
    return parts.join(' ');
}

void StateLog::clear() {
    std::lock_guard lock(m_mutex);
    m_states.clear();
}
