// The checker's passes for the engine's own use: before the first write to a
// table, the engine runs the pass checkDatabase runs over that table, with the
// file's length against its pages.
#pragma once

#include "jet/engine.h"

#include <QStringList>

namespace tellavo::jet {

// A file whose length is not a whole number of pages was cut short or written
// in part: one fault then, else none.
QStringList checkFileLength(Engine& e);

// The faults checkDatabase finds in table `name` of the open file (its
// definition, usage maps, rows, counters and index trees), after those of
// checkFileLength; empty when sound.
QStringList checkOneTable(Engine& e, const QString& name);

}  // namespace tellavo::jet
