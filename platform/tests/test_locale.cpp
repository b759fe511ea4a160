// Fixes the locale of a test process before anything reads it, so that the
// date forms are known whatever the machine's settings. The locale is a
// compile definition of each test executable.
#include <QByteArray>
#include <QtGlobal>

namespace {

const bool localeFixed = [] {
    qputenv("LC_ALL", QByteArray(TELLAVO_TEST_LOCALE));
    qputenv("LANG", QByteArray(TELLAVO_TEST_LOCALE));
    return true;
}();

}  // namespace
