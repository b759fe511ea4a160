// Program entry. The interactive run: the application object, the main window
// shown centred, the message loop; the whole run takes place in the window's
// first activation, other arguments are ignored and the exit status is 0 in
// every case. Beside it the unattended run (--unattended, or [run]
// Unattended=1 in the installation file): one transfer with no window, whose
// exit status says what became of it (app/unattended_run.h).
#include "app/unattended_run.h"
#include "log/causes_log.h"
#include "settings/installation.h"
#include "ui/qt_app_services.h"
#include "ui/tfrm_tellavo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

const char kNoDisplay[] =
    "tellavo: there is no display to show the window on (%s); start it on a desktop, or run "
    "the transfer without a window: tellavo --unattended\n";

bool UnattendedAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unattended") == 0) {
            return true;
        }
    }
    // The installation file may ask for it; a file that cannot be read is
    // reported by the run itself, in its place.
    try {
        return tellavo::settings::loadInstallation(tellavo::settings::installationFilePath())
            .unattended;
    } catch (const std::exception&) {
        return false;
    }
}

void SayNoDisplay(const char* why) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, kNoDisplay, why);
    if (n > 0) {
        tellavo::ui::WriteStandardError(QByteArray(text, std::min<int>(n, sizeof text - 1)));
    }
}

// Qt ends the program when no window system can be reached: say so in the
// program's words and end with status 2 instead of aborting.
QtMessageHandler previousHandler = nullptr;
void NoAbortWithoutDisplay(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        SayNoDisplay("the window system could not be reached");
        std::_Exit(2);
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The log converts its text to the locale's character set.
    std::setlocale(LC_ALL, "");

    const QString runId = tellavo::errorlog::NewRunId();
    if (UnattendedAsked(argc, argv)) {
        int appArgc = 1;
        char* appArgv[] = {argv[0], nullptr};
        QCoreApplication app(appArgc, appArgv);
        // The causes lie beside query.log, in the folder the run started in.
        return tellavo::app::RunUnattended(tellavo::settings::installationFilePath(), runId,
                                           tellavo::errorlog::CausesFilePath(QDir::currentPath()));
    }

#if !defined(_WIN32)
    // An X or Wayland desktop names itself in the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        SayNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return 2;
    }
#endif
    previousHandler = qInstallMessageHandler(NoAbortWithoutDisplay);

    // Nothing on the command line reaches the application (not even Qt's own
    // options): the program takes no arguments.
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    QApplication app(appArgc, appArgv);
    qInstallMessageHandler(previousHandler);

    tellavo::ui::QtAppServices services;
    services.setCausesFile(tellavo::errorlog::CausesFilePath(QDir::currentPath()), runId);
    QPointer<tellavo::ui::TFRMTellavo> window;
    try {
        window = new tellavo::ui::TFRMTellavo(services);
    } catch (const std::exception& failure) {
        services.ShowUnhandledFailure(QString::fromStdString(failure.what()));
        return 0;
    }
    services.setBoxParent(window);
    // Ending the program (refused notice, a failure that ends the run, the end
    // of the transfer) leaves the loop at once.
    QObject::connect(window.data(), &tellavo::ui::TFRMTellavo::programEnded, &app,
                     [] { QCoreApplication::exit(0); });
    window->show();
    window->activateWindow();  // so that the first activation happens without a window manager

    QApplication::exec();
    delete window.data();
    return 0;
}
