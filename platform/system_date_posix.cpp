#include "platform/system_date.h"

#include "platform/text_forms.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <langinfo.h>

namespace tellavo::platform {

QString systemShortDateFormat() {
    static QMutex mutex;
    static QByteArray lastStrftime;  // the last D_FMT converted, and its picture
    static QString lastPicture;
    const QMutexLocker lock(&mutex);
    // The process's LC_TIME, as setlocale left it.
    const char* dfmt = ::nl_langinfo(D_FMT);
    const QByteArray format(dfmt != nullptr && *dfmt != 0 ? dfmt : "%m/%d/%y");
    if (format != lastStrftime || lastPicture.isEmpty()) {
        lastStrftime = format;
        lastPicture = shortDatePictureFromStrftime(format);
    }
    return lastPicture;
}

}  // namespace tellavo::platform
