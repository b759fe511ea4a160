// The installation file tellavo.conf (INI): /etc/tellavo/tellavo.conf, or the
// file that TELLAVO_CONF names. It holds StudentConnectionString, which holds a
// password: never log it, show it or write it anywhere.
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
    QString registryFile;             // [registry] File, made absolute against the file's folder
    bool readableByOthers = false;    // every user may read the file (and its password)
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

QString installationFilePath();  // TELLAVO_CONF, else /etc/tellavo/tellavo.conf
// Raises InstallationError naming the file when it is missing, unreadable or incomplete.
Installation loadInstallation(const QString& file = installationFilePath());

}  // namespace tellavo::settings
