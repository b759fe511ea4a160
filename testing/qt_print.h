// Readable values in test output: GoogleTest finds these PrintTo overloads
// for Qt's text types (which live in the global namespace).
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* os) {
    *os << "{";
    for (const QString& t : texts) {
        *os << "\n  \"" << t.toStdString() << '"';
    }
    *os << " }";
}
