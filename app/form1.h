#pragma once

#include "commands.h"

#include <QWidget>

#include <memory>

class DataStrip;
class DesktopControls;
class DirectoryList;
class DottedShape;
class DriveList;
class FileList;
class MediaEngine;
class Picture;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TextBox;
namespace layout {
struct Row;
}

// The player's only window. It builds every control from the stored layout,
// owns them and the engine for its whole life, and routes the controls' events
// to the handlers of the title, the lists and the playback commands. Its
// controls are offered by name. GUI thread only.
class Form1 : public QWidget {
    Q_OBJECT
public:
    explicit Form1(std::unique_ptr<MediaEngine> WindowsMediaPlayer1, QWidget* parent = nullptr);
    ~Form1() override;

    DriveList& Drive1() const { return *m_Drive1; }
    DirectoryList& Dir1() const { return *m_Dir1; }
    FileList& File1() const { return *m_File1; }
    QTimer& Timer1() const { return *m_Timer1; }
    TextBox& enemies() const { return *m_enemies; }
    QPushButton& playButton() const { return *m_playButton; }
    QPushButton& stopButton() const { return *m_stopButton; }
    QPushButton& volumeUp() const { return *m_volumeUp; }
    QPushButton& volumeDown() const { return *m_volumeDown; }
    TextBox& Text1() const { return *m_Text1; }
    TextBox& Text2() const { return *m_Text2; }
    QLineEdit& Text3() const { return *m_Text3; }
    QLabel& Label1() const { return *m_Label1; }
    Picture& Image1() const { return *m_Image1; }
    DottedShape& Shape1() const { return *m_Shape1; }
    DataStrip& trackbox() const { return *m_trackbox; }
    MediaEngine& WindowsMediaPlayer1() const { return *m_WindowsMediaPlayer1; }

    // How the window shows the player's one message; tests may replace it.
    // By default a modal box with the prompt, an OK button, no icon and the
    // application title as its caption.
    ShowMessage showMessage;

private:
    void createControls();
    QWidget* createControl(const layout::Row& row);
    void applyTabOrder();
    void findControls();
    void connectEvents();
    void connectDesktopControls();
    void tellDesktop();
    void showModalMessage(const QString& prompt);
    void Load();

    std::unique_ptr<MediaEngine> m_WindowsMediaPlayer1;
    DriveList* m_Drive1 = nullptr;
    DirectoryList* m_Dir1 = nullptr;
    FileList* m_File1 = nullptr;
    QTimer* m_Timer1 = nullptr;
    TextBox* m_enemies = nullptr;
    QPushButton* m_playButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_volumeUp = nullptr;
    QPushButton* m_volumeDown = nullptr;
    TextBox* m_Text1 = nullptr;
    TextBox* m_Text2 = nullptr;
    QLineEdit* m_Text3 = nullptr;
    QLabel* m_Label1 = nullptr;
    Picture* m_Image1 = nullptr;
    DottedShape* m_Shape1 = nullptr;
    DataStrip* m_trackbox = nullptr;
    // Last, so destroyed first: they read the engine and the file list.
    std::unique_ptr<DesktopControls> m_desktopControls;
};
