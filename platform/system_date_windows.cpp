#include "platform/system_date.h"

#include "platform/text_forms.h"

#include <windows.h>

namespace tellavo::platform {

// The user's short date picture (LOCALE_SSHORTDATE, e.g. M/d/yyyy for
// en-US), read each time: the user may change it while the program runs.
QString systemShortDateFormat() {
    wchar_t picture[LOCALE_NAME_MAX_LENGTH + 80] = {};
    const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, picture,
                                    static_cast<int>(sizeof picture / sizeof picture[0]));
    if (n <= 1) {
        return qtFormatFromPicture(QStringLiteral("M/d/yyyy"));
    }
    return qtFormatFromPicture(QString::fromWCharArray(picture, n - 1));
}

}  // namespace tellavo::platform
