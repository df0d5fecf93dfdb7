// Form1's controls, one small factory per kind of the stored layout.
#include "form1.h"

#include "data_strip.h"
#include "directory_list.h"
#include "dotted_shape.h"
#include "drive_list.h"
#include "file_list.h"
#include "form1_layout.h"
#include "picture.h"
#include "text_box.h"

#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// ":/x/name.png" -> ":/x/name@2x.png"
QString doubleSized(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

QWidget* createTextBox(const layout::Row& row, QWidget* parent) {
    auto* box = new TextBox(parent);
    box->setCentred(row.centred);
    box->setBordered(row.border);
    // NoRole leaves the box the background it was made with; in the table Text2 is the text box
    // that names a role.
    if (row.background != QPalette::NoRole) {
        box->setBackground(row.background);
    }
    box->setText(layout::text(row.text));
    return box;
}

QWidget* createLineBox(const layout::Row& row, QWidget* parent) {
    auto* box = new QLineEdit(layout::text(row.text), parent);
    box->setFrame(row.border);
    if (row.background != QPalette::NoRole) {
        QPalette palette = box->palette();
        // A line edit fills its field with the Base role, so the brush of the row's role is copied
        // there. Naming no colour group sets it for the active, inactive and disabled states
        // alike.
        palette.setBrush(QPalette::Base, palette.brush(row.background));
        box->setPalette(palette);
    }
    return box;
}

QWidget* createPushButton(const layout::Row& row, QWidget* parent) {
    return new QPushButton(layout::text(row.text), parent);
}

QWidget* createPictureButton(const layout::Row& row, QWidget* parent) {
    auto* button = new QPushButton(parent);
    const QString picture = layout::text(row.picture);
    QIcon icon(picture);
    // Both files go into one icon, which picks between them by the device pixels it has to fill.
    icon.addFile(doubleSized(picture));
    button->setIcon(icon);
    // The picture's own size in logical pixels; reading it decodes only the header.
    button->setIconSize(QImageReader(picture).size());
    return button;
}

QWidget* createLabel(const layout::Row& row, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set explicitly because a QLabel otherwise guesses from the text whether it is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(row.multiLine);
    // A QLabel centres its text vertically by default; the prose has to start at the top edge.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (row.border) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(1);
    }
    if (row.background != QPalette::NoRole) {
        // The role alone paints nothing: a plain child widget shows its parent through until it
        // fills its own background.
        label->setAutoFillBackground(true);
        label->setBackgroundRole(row.background);
    }
    label->setText(layout::text(row.text));
    return label;
}

QWidget* createPicture(const layout::Row& row, QWidget* parent) {
    auto* picture = new Picture(parent);
    picture->setBordered(row.border);
    picture->setSource(layout::text(row.picture));
    return picture;
}

QWidget* createFileList(const layout::Row& row, QWidget* parent) {
    auto* list = new FileList(parent);
    list->setPattern(layout::text(row.pattern));
    return list;
}

QFont rowFont(const QFont& windowFont, const layout::Font& font) {
    // Starting from the window's font keeps its families and style hint, so only size and weight
    // come from the row. The size is fractional because the table holds 13.5.
    QFont f = windowFont;
    f.setPointSizeF(font.pointSize);
    f.setWeight(font.bold ? QFont::Bold : QFont::Normal);
    return f;
}

} // namespace

// The timer and the engine rows make no widget; every other row makes one,
// geometry, font and accessible text set from the row.
QWidget* Form1::createControl(const layout::Row& row) {
    using enum layout::Kind;
    QWidget* w = nullptr;
    // There is no default branch: a Kind added without a case here would leave w null for the
    // calls after the switch.
    switch (row.kind) {
    case Timer:
        // The member is set here because findControls() only asserts it. Load() starts the timer
        // later, and the early return skips geometry and font, which a QTimer does not have.
        m_Timer1 = new QTimer(this);
        m_Timer1->setObjectName(layout::text(row.name));
        return nullptr;
    case MediaPlayer:
        return nullptr;
    case DriveList:
        // Inside this function the using enum makes DriveList name the enumerator, so the leading
        // :: is needed to reach the widget class; the same holds for the other classes made
        // directly here.
        w = new ::DriveList(this);
        break;
    case DirectoryList:
        w = new ::DirectoryList(this);
        break;
    case FileList:
        w = createFileList(row, this);
        break;
    case PushButton:
        w = createPushButton(row, this);
        break;
    case PictureButton:
        w = createPictureButton(row, this);
        break;
    case TextBox:
        w = createTextBox(row, this);
        break;
    case LineBox:
        w = createLineBox(row, this);
        break;
    case DataStrip:
        w = new ::DataStrip(this);
        break;
    case Label:
        w = createLabel(row, this);
        break;
    case Picture:
        w = createPicture(row, this);
        break;
    case DottedShape:
        w = new ::DottedShape(this);
        break;
    }
    // findControls() and applyTabOrder() look the child up by this name, so a row renamed in the
    // table must be renamed in findControls() too.
    w->setObjectName(layout::text(row.name));
    // Twips become pixels relative to the form: Drive1's 120, 5160, 1935 and 315 give x 8, y 344,
    // width 129 and height 21.
    w->setGeometry(layout::geometry(row));
    // At size 0 the control simply inherits the form's font, which the constructor sets before it
    // creates the controls.
    if (row.font.pointSize > 0) {
        w->setFont(rowFont(font(), row.font));
    }
    if (!row.accessibleName.empty()) {
        w->setAccessibleName(layout::text(row.accessibleName));
    }
    if (!row.description.empty()) {
        w->setAccessibleDescription(layout::text(row.description));
    }
    w->setHidden(!row.visible);
    return w;
}
