// The installation file tellavo.conf (INI): the file that TELLAVO_CONF names,
// else /etc/tellavo/tellavo.conf on Linux, and on Windows tellavo.conf beside
// tellavo.exe or %ProgramData%\Tellavo\tellavo.conf. It holds StudentConnectionString, which holds
// a password: never log it, show it or write it anywhere.
//
// Thread: any; no state.
#pragma once

#include <QString>

#include <stdexcept>

namespace tellavo::settings {

class InstallationError : public std::runtime_error {
  public:
    explicit InstallationError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

struct Installation {
    QString file;                     // the installation file that was read
    QString studentConnectionString;  // [sis] StudentConnectionString
    // [registry] File, made absolute against the file's folder (Linux; on
    // Windows the settings are in the system's registry: it is not needed,
    // not used, and left empty).
    QString registryFile;
    bool readableByOthers = false;  // every user may read the file (and its password)
    // [forms] ShortDate: a date's short form in Windows picture letters
    // (d or dd, M or MM, yyyy, in any order, a separator between each two),
    // empty when the file sets none.
    QString shortDate;
    // [sis] Statement: the statement sent to the student database in place
    // of the fixed student query, for an SIS whose SQL refuses that query;
    // empty when the file sets none (the fixed query goes out unchanged).
    QString studentStatement;
    // [run] Unattended: 1 (or yes, true) runs the transfer with no window.
    bool unattended = false;
};

// Whether a text is a short date picture that [forms] ShortDate accepts.
bool isShortDatePicture(const QString& picture);

QString installationFilePath();  // TELLAVO_CONF, else this platform's place
// What to do about a file every user may read, in this platform's terms.
QString readableByOthersAdvice(const QString& file);
// Raises InstallationError naming the file when it is missing, unreadable or incomplete.
Installation loadInstallation(const QString& file = installationFilePath());

}  // namespace tellavo::settings
