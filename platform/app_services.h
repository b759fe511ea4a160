// Application and dialog services the program shell and the transfer use: the
// three message-box kinds, the screen cursor, processing pending window
// messages, the program's diagnostic output and ending the program. The Qt
// implementation lives in ui/; tests may answer the boxes with an
// implementation of their own.
//
// Thread: the program's one thread only.
#pragma once

#include <QString>

namespace tellavo::platform {

enum class TCursor { crDefault, crSQLWait };

// Thrown by AppServices::Terminate to end the program at once: no further step
// of any caller runs. Deliberately not a std::exception, so that no handler of
// ordinary failures swallows it; the program's event-handler boundary catches
// it, frees the main window and quits with exit status 0.
struct ProgramTerminated {};

class AppServices {
  public:
    virtual ~AppServices() = default;

    // Error box: caption "Error", error icon, OK (Enter and Esc both choose it).
    virtual void ShowError(const QString& text) = 0;
    // Information box: caption "Information", information icon, OK.
    virtual void ShowInformation(const QString& text) = 0;
    // Information box with Yes (default, Enter) and No (Esc); true only for Yes.
    virtual bool AskYesNo(const QString& text) = 0;

    // Handles every pending window message, repaint and input included.
    virtual void ProcessMessages() = 0;
    virtual void SetCursor(TCursor cursor) = 0;

    // One line for the administrator, beside what the boxes and query.log
    // say: why something failed. The program writes it to standard error,
    // which the system journal keeps for a desktop program. The text must not
    // hold a password; line breaks in it become blanks.
    virtual void WriteDiagnostic(const QString& text) = 0;

    // Ends the program at once; never returns (throws ProgramTerminated).
    [[noreturn]] virtual void Terminate() = 0;
};

}  // namespace tellavo::platform
