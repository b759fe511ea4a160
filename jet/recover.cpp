// Looking at and rolling back the journal beside a file, for the checker tool.
#include "jet/database.h"
#include "jet/file_io.h"
#include "jet/journal.h"
#include "jet/pager.h"

#include <QFile>

#include <fcntl.h>

namespace tellavo::jet {

JournalReport journalBeside(const QString& path) {
    const int fd = fileIo().open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        throw JetError(QStringLiteral("%1: cannot open: %2").arg(path, ioErrorText()));
    JournalFinding f;
    try {
        f = inspectJournal(path, fd);
        if (f.state != JournalFinding::None) {
            // A writer may be inside its commit: look again once it is done.
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            while (::fcntl(fd, F_SETLKW, &fl) != 0 && errno == EINTR) {
            }
            f = inspectJournal(path, fd);
        }
    } catch (...) {
        fileIo().close(fd);
        throw;
    }
    fileIo().close(fd);  // drops the lock
    JournalReport r;
    const QString journal = journalPathFor(path);
    switch (f.state) {
        case JournalFinding::None:
            break;
        case JournalFinding::Hot:
            r.state = JournalReport::Hot;
            r.text = QStringLiteral(
                         "%1: a commit was cut off; its journal %2 holds %3 pages to "
                         "roll back (run tellavo-mdbcheck --recover %1)")
                         .arg(path, journal)
                         .arg(f.pages.size());
            break;
        case JournalFinding::Incomplete:
            r.state = JournalReport::Incomplete;
            r.text = QStringLiteral(
                         "%1: the journal %2 was cut off before its commit began (%3); "
                         "it will not be applied")
                         .arg(path, journal, f.reason);
            break;
        case JournalFinding::Foreign:
            r.state = JournalReport::Foreign;
            r.text = QStringLiteral(
                         "%1: the journal %2 does not belong to the file (%3); it will "
                         "not be applied")
                         .arg(path, journal, f.reason);
            break;
    }
    return r;
}

QStringList recoverFile(const QString& path) {
    Pager pager(path);
    if (!pager.writable() && journalBeside(path).state != JournalReport::None)
        throw JetError(QStringLiteral("%1: the file is read-only here").arg(path));
    return pager.recoveryNotes();
}

}  // namespace tellavo::jet
