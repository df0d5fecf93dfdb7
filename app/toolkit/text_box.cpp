#include "text_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace {
constexpr int kBorderWidth = 2;
constexpr int kMargin = 2;

// Lets a screen reader read the box: a read-only text whose value is the text.
// No change event is raised, as the title changes five times a second.
class AccessibleTextBox : public QAccessibleWidget {
public:
    explicit AccessibleTextBox(TextBox* box)
        : QAccessibleWidget(box, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return static_cast<const TextBox*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        return s;
    }
};

QAccessibleInterface* accessibleTextBox(const QString& className, QObject* object) {
    auto* box = qobject_cast<TextBox*>(object);
    return className == QLatin1String("TextBox") && box ? new AccessibleTextBox(box) : nullptr;
}
} // namespace

TextBox::TextBox(QWidget* parent)
    : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleTextBox);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    // The box paints every pixel itself, so a new title repaints nothing beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString TextBox::text() const {
    return m_text;
}

void TextBox::setText(const QString& text) {
    m_text = text;
    update();
}

void TextBox::setCentred(bool centred) {
    m_centred = centred;
    update();
}

void TextBox::setBordered(bool bordered) {
    m_bordered = bordered;
    update();
}

void TextBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    QRect inside = rect();
    if (m_bordered) {
        qDrawShadePanel(&painter, inside, palette(), true, kBorderWidth);
        inside.adjust(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth);
    }
    // Cut at the last whole line: a sliver of the next line's tops reads as noise.
    const int lineHeight = fontMetrics().lineSpacing();
    const int shown = qMax(1, inside.height() / lineHeight) * lineHeight;
    painter.setClipRect(inside.adjusted(0, 0, 0, qMin(0, shown - inside.height())));
    const QRect textArea = inside.adjusted(kMargin, 0, -kMargin, 0);
    const int align = (m_centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(textArea, align | Qt::TextWordWrap, m_text);

    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = inside;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void TextBox::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TextBox::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
