#include "form1.h"

#include "browser.h"
#include "data_strip.h"
#include "desktop_controls.h"
#include "directory_list.h"
#include "dotted_shape.h"
#include "drive_list.h"
#include "file_list.h"
#include "form1_layout.h"
#include "marquee.h"
#include "media_engine.h"
#include "picture.h"
#include "static_texts.h"
#include "text_box.h"
#include "transport.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int kTitleStepMs = 200;

// The stored layout was measured in "MS Sans Serif". Where that face is
// missing, a face of about its widths stands in, so the label's prose ends
// inside its border and every other text breaks where it was designed to; the
// system's fallback sans (DejaVu Sans) is about a fifth wider. Liberation Sans
// and Arimo share their widths.
void substituteStoredFaces() {
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
        return true;
    }();
    Q_UNUSED(substituted);
}

QFont defaultFont() {
    substituteStoredFaces();
    QFont font(QStringLiteral("MS Sans Serif"), 8);
#ifdef Q_OS_WIN
    // On Windows the stored name finds the bitmap face of Windows 3.1, which
    // has no bold, a few sizes only and no 18 pt, and which Qt cannot scale;
    // its TrueType successor of the same widths, which every Windows since
    // 2000 carries, draws the window instead, and where it is missing (as
    // under Wine) the faces that stand in on Linux.
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo")});
#endif
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Every size a title bar, task bar or switcher may ask for, so none is scaled
// from another; the window system is handed them all, so Qt decodes each at
// start-up (about a millisecond for the six).
QIcon makeWindowIcon() {
    QIcon icon;
    for (const char* size : {"16", "24", "32", "48", "64", "256"}) {
        icon.addFile(QStringLiteral(":/vortelan/icon-%1.png").arg(QLatin1String(size)));
    }
    return icon;
}

template <typename T> void findControl(QWidget* form, T*& member, const char* name) {
    member = form->findChild<T*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    Q_ASSERT_X(member, "Form1", name);
}

} // namespace

Form1::Form1(std::unique_ptr<MediaEngine> WindowsMediaPlayer1, QWidget* parent)
    : QWidget(parent)
    , m_WindowsMediaPlayer1(std::move(WindowsMediaPlayer1)) {
    Q_INIT_RESOURCE(vortelan);
    showMessage = [this](const QString& prompt) { showModalMessage(prompt); };
    setWindowTitle(layout::text(statictexts::kCaption));
    setWindowIcon(makeWindowIcon());
    setFont(defaultFont());
    setFixedSize(layout::clientSize());

    createControls();
    findControls();
    applyTabOrder();
    connectEvents();
    Load();
}

Form1::~Form1() = default;

// Children stack in creation order, the last on top, and the table lists the
// top first: so it is built from the bottom up.
void Form1::createControls() {
    const auto rows = layout::rows();
    std::for_each(rows.rbegin(), rows.rend(),
                  [this](const layout::Row& row) { createControl(row); });
}

void Form1::findControls() {
    findControl(this, m_Drive1, "Drive1");
    findControl(this, m_Dir1, "Dir1");
    findControl(this, m_File1, "File1");
    findControl(this, m_enemies, "enemies");
    findControl(this, m_playButton, "playButton");
    findControl(this, m_stopButton, "stopButton");
    findControl(this, m_volumeUp, "volumeUp");
    findControl(this, m_volumeDown, "volumeDown");
    findControl(this, m_Text1, "Text1");
    findControl(this, m_Text2, "Text2");
    findControl(this, m_Text3, "Text3");
    findControl(this, m_Label1, "Label1");
    findControl(this, m_Image1, "Image1");
    findControl(this, m_Shape1, "Shape1");
    findControl(this, m_trackbox, "trackbox");
    Q_ASSERT(m_Timer1);
}

// By tab index, over the controls that can hold focus: the hidden player and
// the label keep their indices but are passed over.
void Form1::applyTabOrder() {
    std::vector<std::pair<int, QWidget*>> order;
    for (const layout::Row& row : layout::rows()) {
        if (row.tabIndex < 0 || !row.visible) {
            continue;
        }
        auto* w = findChild<QWidget*>(layout::text(row.name), Qt::FindDirectChildrenOnly);
        if (w && w->focusPolicy() != Qt::NoFocus) {
            order.emplace_back(row.tabIndex, w);
        }
    }
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1].second, order[i].second);
    }
}

void Form1::connectEvents() {
    connect(m_Timer1, &QTimer::timeout, this, [this] { scrollTitle(*m_enemies); });
    connect(m_Drive1, &DriveList::changed, this, [this] { Drive1_Change(*m_Drive1, *m_Dir1); });
    connect(m_Dir1, &DirectoryList::changed, this, [this] { Dir1_Change(*m_Dir1, *m_File1); });
    connect(m_playButton, &QPushButton::clicked, this, [this] {
        playButton_Click(*m_WindowsMediaPlayer1, *m_File1, *m_enemies, showMessage);
    });
    connect(m_stopButton, &QPushButton::clicked, this,
            [this] { stopButton_Click(*m_WindowsMediaPlayer1); });
    connect(m_volumeUp, &QPushButton::clicked, this,
            [this] { volumeUp_Click(*m_WindowsMediaPlayer1); });
    connect(m_volumeDown, &QPushButton::clicked, this,
            [this] { volumeDown_Click(*m_WindowsMediaPlayer1); });
    connectDesktopControls();
}

// The desktop's transport controls reach the same commands as the buttons.
// The media keys act while the window is active, whichever control has the
// focus, as shortcuts; on Windows a shortcut is also what tells the system
// that the window took the key's WM_APPCOMMAND, so it is not passed on to
// another player. A held key acts once.
void Form1::connectDesktopControls() {
    m_desktopControls = publishDesktopControls(
        {*m_WindowsMediaPlayer1, *m_Drive1, *m_Dir1, *m_File1, *m_enemies, *this});
    m_WindowsMediaPlayer1->setChangeListener([this] { tellDesktop(); });
    // The engine tells of its state and media, not of its volume: the buttons'
    // commands are followed by a look at what they changed, in the order
    // connected.
    for (QPushButton* button : {m_playButton, m_stopButton, m_volumeUp, m_volumeDown})
        connect(button, &QPushButton::clicked, this, &Form1::tellDesktop);

    const auto addMediaKey = [this](Qt::Key key, auto action) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this, action] {
            action();
            tellDesktop();
        });
    };
    const auto playPause = [this] {
        transportPlayPause(*m_WindowsMediaPlayer1, *m_File1, *m_enemies);
    };
    const auto pause = [this] { transportPause(*m_WindowsMediaPlayer1); };
    // X11 has no toggle key: its play key is the one that toggles.
    addMediaKey(Qt::Key_MediaTogglePlayPause, playPause);
    addMediaKey(Qt::Key_MediaPlay, playPause);
    addMediaKey(Qt::Key_MediaPause, pause);
    addMediaKey(Qt::Key_MediaStop, pause);
}

void Form1::tellDesktop() {
    if (m_desktopControls)
        m_desktopControls->refresh();
}

void Form1::showModalMessage(const QString& prompt) {
    QMessageBox box(QMessageBox::NoIcon, layout::text(statictexts::kApplicationTitle), prompt,
                    QMessageBox::Ok, this);
    box.exec();
}

// Runs once, every control in place, before the window is first shown.
void Form1::Load() {
    // Enabled first, then given its period, as the stored timer has none.
    m_Timer1->start();
    m_Timer1->setInterval(kTitleStepMs);
    showTitle(*m_enemies, m_enemies->text());
    m_Text1->setFocus();
}
