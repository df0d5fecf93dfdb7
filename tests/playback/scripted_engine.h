/*
 * Stands in for the engine in tests: setters log the call and store the value that the getters
 * return, while play() and pause() only log. No operation moves the script on or calls the
 * listener; a test fills the public fields and calls `listener` itself.
 */
#pragma once

#include "media_engine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

// An engine double that answers each playState() read from a script and
// records every operation that would change the engine, in order.
class ScriptedEngine final : public MediaEngine, MediaControls, MediaSettings {
public:
    // Answers for successive playState() reads; the last one repeats.
    QList<int> states;
    QString url;
    int currentVolume = kDefaultVolume;
    std::chrono::microseconds currentPosition{};
    MediaInfo info;
    std::function<void()> listener;
    QStringList log;
    mutable int stateReads = 0;

    int playState() const override {
        // With states {3, 1} the reads give 3, 1, 1; an empty script makes the index -1, hence
        // undefined. `stateReads` keeps counting past the end.
        const int i = std::min<qsizetype>(stateReads++, states.size() - 1);
        return i < 0 ? wmppsUndefined : states.at(i);
    }
    QString URL() const override { return url; }
    void setURL(const QString& value) override {
        url = value;
        log << QStringLiteral("URL=") + value;
    }
    // Controls and settings are this same object, so their calls share one log and keep their
    // relative order.
    MediaControls& controls() override { return *this; }
    MediaSettings& settings() override { return *this; }

    void pause() override { log << QStringLiteral("pause"); }
    void play() override { log << QStringLiteral("play"); }
    void setCurrentPosition(std::chrono::microseconds value) override {
        // In microseconds: 1.5 s logs "position=1500000".
        log << QStringLiteral("position=%1").arg(value.count());
        currentPosition = value;
    }

    std::chrono::microseconds position() const override { return currentPosition; }
    MediaInfo mediaInfo() const override { return info; }
    void setChangeListener(std::function<void()> changed) override {
        listener = std::move(changed);
    }

    int volume() const override { return currentVolume; }
    void setVolume(int value) override {
        // Logs the value as requested, before clamping, so an out-of-range request stays visible.
        log << QStringLiteral("volume=%1").arg(value);
        currentVolume = std::clamp(value, kMinVolume, kMaxVolume);
    }
};
