#pragma once

#include <QPixmap>
#include <QWidget>

// A picture stretched to fill the control, aspect ratio not kept, with an
// optional single-line border. The source is decoded and scaled on first paint
// and the result kept, so later paints only copy pixels; it is decoded again
// only if the control's size or the screen's pixel ratio changes.
// Shown only: it takes neither focus nor clicks. GUI thread only.
class Picture : public QWidget {
    Q_OBJECT
public:
    explicit Picture(QWidget* parent = nullptr);

    // A file or resource path of any format Qt reads.
    void setSource(const QString& path);
    void setBordered(bool bordered);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect pictureRect() const;
    void scaleIfNeeded(const QSize& logicalSize, qreal ratio);

    QString m_source;
    QPixmap m_scaled;
    bool m_bordered = false;
};
