// The system's short date form, as a Qt date format: LC_TIME's D_FMT with a
// four-digit year on Linux (system_date_posix.cpp), the user's short date of
// Windows' regional settings on Windows (system_date_windows.cpp). The
// installation's [forms] ShortDate stands before either (text_forms.h).
//
// Thread: any.
#pragma once

#include <QString>

namespace tellavo::platform {

QString systemShortDateFormat();

}  // namespace tellavo::platform
