// Files looked for by name as the Windows file system finds them: names are
// compared without regard to case there, and photo folders come from Windows
// with names in any case.
//
// file_names_posix.cpp reads the folder; on Windows the file system itself
// finds a name in any case (file_names_windows.cpp).
//
// Thread: any; no state. Nothing is cached: each call reads the folder as it
// is at that moment.
#pragma once

#include <QString>

namespace tellavo::platform {

// Whether a file (not a folder) exists at the path: the exact name first,
// then any entry of the same folder whose name equals the path's last part
// without regard to case (Unicode simple case folding); any of several such
// entries counts. The folders on the way are taken as written. A folder that
// cannot be read has no entries.
bool FileExistsIgnoringCase(const QString& path);

}  // namespace tellavo::platform
