#pragma once

#include <QListWidget>

// The files of one folder whose names match a pattern such as "*.mp3;*.wav".
// GUI thread only.
class FileList : public QListWidget {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    QString path() const;
    void setPath(const QString& path);
    QString pattern() const;
    void setPattern(const QString& pattern);

    // The selected file's bare name, empty when nothing is selected.
    QString fileName() const;

private:
    QString m_path;
    QString m_pattern;
};
