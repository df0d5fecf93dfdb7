/*
 * Builds a fixed-size window of stock Qt widgets at hard-coded positions and keeps its title
 * moving. The free functions supply the fonts, filler text, picture and the repeated widget kinds;
 * the constructor places everything and starts the timer. From then on each timeout calls
 * rotateTitle, which moves the title on by one character. The widgets are children of the window,
 * which deletes them.
 */
#include "floor_window.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

QFont boldFont(qreal points) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Repeats the sentence until the text is long enough, then cuts it to exactly length characters.
// The sentence has 158, so for 1739 eleven copies reach only 1738 and a twelfth is added before
// the cut.
QString prose(int length) {
    const QString sentence = QStringLiteral(
        "A small player keeps its window quiet, lists the folder it is shown and plays one "
        "file at a time, and asks nothing of the machine that the user does not see. ");
    QString text;
    while (text.size() < length)
        text += sentence;
    text.truncate(length);
    return text;
}

QPixmap buttonPicture() {
    QPixmap picture(59, 59);
    picture.fill(Qt::darkGray);
    QPainter painter(&picture);
    // The two bars are centred: 18 pixels stay free on the left and right, 14 above and below.
    painter.fillRect(18, 14, 8, 31, Qt::white);
    painter.fillRect(33, 14, 8, 31, Qt::white);
    return picture;
}

QTextEdit* textEdit(QWidget* parent, const QRect& box, qreal points, bool framed) {
    auto* edit = new QTextEdit(parent);
    edit->setGeometry(box);
    edit->setFont(boldFont(points));
    edit->setReadOnly(true);
    if (!framed)
        edit->setFrameShape(QFrame::NoFrame);
    return edit;
}

QPushButton* button(QWidget* parent, const QRect& box, const QString& caption, qreal points) {
    auto* push = new QPushButton(caption, parent);
    push->setGeometry(box);
    push->setFont(boldFont(points));
    return push;
}

} // namespace

FloorWindow::FloorWindow() {
    setWindowTitle(QStringLiteral("floor"));
    setFixedSize(760, 542);

    // Created from the bottom of the stacking order up, so later widgets lie over earlier ones.
    auto* shape = new QFrame(this);
    // Spans x 488 to 753 and y 8 to 425, so the picture and the play button fall inside it and
    // have to be created later to lie on top.
    shape->setGeometry(488, 8, 265, 417);
    shape->setFrameShape(QFrame::Box);

    auto* image = new QLabel(this);
    image->setGeometry(496, 16, 248, 334);
    image->setFrameShape(QFrame::Box);
    image->setScaledContents(true);
    image->setPixmap(QPixmap(QStringLiteral(":/floor/picture.jpg")));

    auto* label = new QLabel(prose(1739), this);
    label->setGeometry(16, 72, 465, 257);
    label->setFrameShape(QFrame::Box);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* strip = new QFrame(this);
    strip->setGeometry(16, 8, 465, 57);
    strip->setFrameShape(QFrame::Panel);

    button(this, QRect(496, 360, 249, 57), QStringLiteral("Play this track"), 13.5);
    textEdit(this, QRect(456, 432, 297, 97), 12, true)
        ->setPlainText(QStringLiteral("First line\nSecond line\nThird line"));
    textEdit(this, QRect(152, 344, 257, 81), 13.5, false)
        ->setPlainText(QStringLiteral("One\nTwo\nThree"));

    auto* line = new QLineEdit(QStringLiteral("A line of thirty-four characters!!"), this);
    line->setGeometry(8, 512, 369, 25);
    line->setFont(boldFont(12));
    line->setFrame(false);

    auto* folders = new QTreeWidget(this);
    folders->setGeometry(8, 368, 129, 141);
    folders->setHeaderHidden(true);
    for (const char* name : {"/", "home", "music", "albums", "singles"})
        folders->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(name)}));

    auto* files = new QListWidget(this);
    files->setGeometry(144, 432, 305, 71);
    files->addItems({QStringLiteral("one.mp3"), QStringLiteral("two.wav")});

    title_ = textEdit(this, QRect(64, 24, 369, 33), 18, false);
    // Replaces the bold font that textEdit has set with a regular one.
    title_->setFont(QFont(QStringLiteral("MS Sans Serif"), 18));
    title_->setPlainText(QStringLiteral(" A title of thirty-one letters."));
    title_->setAlignment(Qt::AlignCenter);

    auto* stop = button(this, QRect(432, 376, 49, 49), QString(), 8);
    stop->setIcon(buttonPicture());
    // Asks for the picture's full 59 pixels, though the button is only 49 wide; the style's
    // default icon size would shrink it.
    stop->setIconSize(QSize(59, 59));
    button(this, QRect(432, 344, 25, 25), QStringLiteral("-"), 13.5);
    button(this, QRect(456, 344, 25, 25), QStringLiteral("+"), 12);

    auto* drives = new QComboBox(this);
    drives->setGeometry(8, 344, 129, 21);
    drives->addItem(QStringLiteral("/"));

    connect(&timer_, &QTimer::timeout, this, &FloorWindow::rotateTitle);
    // The title has 31 characters, so at 200 ms a step it comes round again after 6.2 seconds.
    timer_.start(200);
}

void FloorWindow::rotateTitle() {
    const QString text = title_->toPlainText();
    // The first character goes to the end, so "abc" becomes "bca"; the length never changes, and
    // an empty text stays empty.
    title_->setPlainText(text.mid(1) + text.left(1));
    // Alignment belongs to the paragraph, which setPlainText has just replaced, so it has to be
    // set again.
    title_->setAlignment(Qt::AlignCenter);
}
