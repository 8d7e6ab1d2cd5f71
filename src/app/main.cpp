// The window program: one window. A build may name the service's origin; without one, the
// service is asked where each share page came from.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "vintrel/app/ChineseQtTexts.h"
#include "vintrel/app/CjkFont.h"
#include "vintrel/app/MainWindow.h"
#include "vintrel/shell/SharedAddress.h"

namespace vintrel {

namespace {

// A toolkit that cannot open its window ends the program the way any failed start-up does:
// an error message and the exit code -1, instead of the toolkit's abort.
void end_on_fatal_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "vintrel: the main window could not be created: %s\n",
                     message.toLocal8Bit().constData());
        std::_Exit(-1);
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

}  // namespace vintrel

int main(int, char** argv) {
    using namespace vintrel;
    qInstallMessageHandler(end_on_fatal_message);
    // The program takes no arguments: the toolkit sees the program name only.
    int toolkit_argc = 1;
    char* toolkit_argv[] = {argv[0], nullptr};
    QApplication application(toolkit_argc, toolkit_argv);
    std::atexit(release_shared_address);

    use_cjk_font_when_installed();
    use_chinese_qt_texts();

    MainWindow window{Text(VINTREL_SERVICE_ORIGIN)};
    window.show_centred();
    if (!window.windowHandle()) {
        std::fputs("vintrel: the main window could not be created\n", stderr);
        return -1;
    }
    const int status = application.exec();
    if (window.resolving()) {
        // The window was closed in the middle of a resolution: end now, without waiting for
        // the network to give up.
        release_shared_address();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
