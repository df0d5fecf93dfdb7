#include "audio_engine.h"
#include "form1.h"
#include "static_texts.h"

#include <QApplication>

namespace {
QtMessageHandler qtMessageHandler = nullptr;

// Qt looks for a runtime folder as it starts (to tell whether it runs in a
// sandbox) and warns where the session sets none, as for root in a plain
// shell. The program keeps nothing there, so the warning is noise on every
// start; every other message passes through.
void quietAboutRuntimeFolder(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtMessageHandler(type, context, message);
}
} // namespace

int main(int argc, char* argv[]) {
    qtMessageHandler = qInstallMessageHandler(quietAboutRuntimeFolder);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtMessageHandler);
    QApplication::setApplicationName(QString::fromUtf8(statictexts::kApplicationTitle.data(),
                                                       statictexts::kApplicationTitle.size()));
    QApplication::setApplicationVersion(QStringLiteral(VORTELAN_VERSION_TEXT));
    QApplication::setDesktopFileName(QStringLiteral("org.vortelan.Vortelan"));
    Form1 window(makeAudioEngine());
    window.show();
    return app.exec();
}
