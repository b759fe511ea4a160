/*
 * Switches unixODBC to the fixture's folder through this process's environment and switches it
 * back on destruction. The constructor only notes the folder; adopt() saves the old values and
 * sets the new ones, and the destructor restores them only if adopt() ran.
 */
#include "testing/sis/driver_manager.h"

#include <cstdlib>

namespace tellavo::sample::testing {
namespace {

// An unset variable gives nullopt and an empty one an empty value, so restoreEnv() can tell which
// to bring back.
std::optional<QByteArray> getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<QByteArray>(QByteArray(v)) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<QByteArray>& value) {
    if (value) {
        setenv(name, value->constData(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

DriverManagerSetup::DriverManagerSetup(const QString& own) : folder_(own) {}

DriverManagerSetup::~DriverManagerSetup() {
    if (adopted_) {
        restoreEnv("ODBCSYSINI", oldSysIni_);
        restoreEnv("ODBCINI", oldIni_);
    }
}

void DriverManagerSetup::adopt() {
    // A second call would save the fixture's own values as the old ones and lose the real ones.
    if (adopted_) {
        return;
    }
    oldSysIni_ = getEnv("ODBCSYSINI");
    oldIni_ = getEnv("ODBCINI");
    setenv("ODBCSYSINI", folder_.toUtf8().constData(), 1);
    setenv("ODBCINI", (folder_ + QStringLiteral("/odbc.ini")).toUtf8().constData(), 1);
    adopted_ = true;
}

QString DriverManagerSetup::driverPath(const QString& path) {
    return path;
}

}  // namespace tellavo::sample::testing
