// The checker's passes for the engine's own use: before the first write to a
// table, the engine runs the pass checkDatabase runs over that table, with the
// file's length against its pages.
#pragma once

#include "jet/table.h"

#include <QStringList>

namespace tellavo::jet {

// The file's length against its pages: a length that is not a whole number
// of pages (the file was cut short or written in part), and usage maps of its
// tables and indexes that name pages past its end.
QStringList checkFilePages(Tables& e);

// The faults checkDatabase finds in table `name` of the open file (its
// definition, usage maps, rows, counters and index trees), after those of
// checkFilePages; empty when sound.
QStringList checkOneTable(Tables& e, const QString& name);

}  // namespace tellavo::jet
