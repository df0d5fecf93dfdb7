/*
 * The setters change state and request a repaint. Painting then fills a pixmap cached at
 * device-pixel size, if it doesn't already fit, and draws it. The border, if on, goes around it
 * last.
 */
#include "picture.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>

Picture::Picture(QWidget* parent)
    : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Picture::setSource(const QString& path) {
    m_source = path;
    // The cache check compares sizes only, so without this the old picture would stay at an
    // unchanged size.
    m_scaled = QPixmap();
    update();
}

void Picture::setBordered(bool bordered) {
    m_bordered = bordered;
    update();
}

QRect Picture::pictureRect() const {
    return m_bordered ? rect().adjusted(1, 1, -1, -1) : rect();
}

void Picture::scaleIfNeeded(const QSize& logicalSize, qreal ratio) {
    // A 100x50 area at ratio 1.5 needs 150x75 device pixels.
    const QSize device = (QSizeF(logicalSize) * ratio).toSize();
    if (!m_scaled.isNull() && m_scaled.size() == device) {
        return;
    }
    // Formats that can (JPEG) scale while decoding, which is far cheaper than
    // decoding in full and scaling after.
    QImageReader reader(m_source);
    reader.setScaledSize(device);
    QImage image = reader.read();
    if (image.size() != device) {
        image = image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    m_scaled = QPixmap::fromImage(std::move(image));
    // Makes those 150x75 pixels draw as 100x50 logical units; without it they would overflow the
    // target.
    m_scaled.setDevicePixelRatio(ratio);
}

void Picture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect target = pictureRect();
    if (!m_source.isEmpty() && !target.isEmpty()) {
        scaleIfNeeded(target.size(), devicePixelRatioF());
        painter.drawPixmap(target.topLeft(), m_scaled);
    }
    if (m_bordered) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
