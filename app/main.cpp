#include "form1.h"
#include "lazy_engine.h"
#include "static_texts.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(statictexts::kApplicationTitle.data(),
                                                       statictexts::kApplicationTitle.size()));
    QApplication::setApplicationVersion(QStringLiteral(VORTELAN_VERSION_TEXT));
    QApplication::setDesktopFileName(QStringLiteral("org.vortelan.Vortelan"));
    auto engine = std::make_unique<LazyAudioEngine>(audioModulePlaces());
    LazyAudioEngine& audio = *engine;
    Form1 window(std::move(engine));
    audio.loadAfterFirstPaint(window);
    window.show();
    return app.exec();
}
