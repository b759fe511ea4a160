// Looking at and rolling back the journal beside a file, for the checker tool.
#include "jet/database.h"
#include "jet/journal.h"
#include "jet/pager.h"

namespace tellavo::jet {

// Works on its own file handle and not through a Pager. A file that cannot be opened is a
// JetError; a file without a journal gives a default report.
JournalReport journalBeside(const QString& path, os::Env& env) {
    std::unique_ptr<os::File> file;
    if (const os::Status s = env.open(path, os::OpenOptions{}, &file); !s)
        throw JetError(QStringLiteral("%1: cannot open: %2").arg(path, s.text()));
    JournalFinding f = inspectJournal(env, path, *file);
    // With no journal the lock is never requested, so the common case does not wait. Otherwise the
    // wait has no limit, and the second finding replaces the first.
    if (f.state != JournalFinding::None) {
        // A writer may be inside its commit: look again once it is done.
        (void)file->lock(os::LockKind::Shared, os::LockRange::whole(), os::LockWait::unbounded());
        f = inspectJournal(env, path, *file);
    }
    file.reset();  // drops the lock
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

// There is no separate rollback call: constructing the Pager is what deals with the journal, and
// its notes tell what happened.
QStringList recoverFile(const QString& path, os::Env& env) {
    Pager pager(path, env);
    // Writability is tested first, so the journal is inspected again only for a read-only file.
    // Any journal state other than None is then an error, while a read-only file without a journal
    // simply returns its notes.
    if (!pager.writable() && journalBeside(path, env).state != JournalReport::None)
        throw JetError(QStringLiteral("%1: the file is read-only here").arg(path));
    return pager.recoveryNotes();
}

}  // namespace tellavo::jet
