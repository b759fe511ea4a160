// Program entry: the application object, the main window shown centred, the
// message loop. The whole run takes place in the window's first activation.
// Arguments are ignored and the exit status is 0 in every case.
#include "ui/qt_app_services.h"
#include "ui/tfrm_tellavo.h"

#include <QApplication>
#include <QPointer>

#include <clocale>
#include <exception>

int main(int /*argc*/, char** argv) {
    // The log converts its text to the locale's character set.
    std::setlocale(LC_ALL, "");

    // Nothing on the command line reaches the application (not even Qt's own
    // options): the program takes no arguments.
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    QApplication app(appArgc, appArgv);

    tellavo::ui::QtAppServices services;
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
