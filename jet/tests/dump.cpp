/*
 * Prints the inner layout of a Jet database as text: for each catalog entry the table's own
 * figures, then its columns, real indexes and logical indexes, and on request its rows. The path
 * is the first argument, and everything is read through the Engine behind the opened Database. A
 * JetError ends the listing with an ERR line and exit code 1, after whatever was already printed.
 */
#include <QCoreApplication>
#include <cstdio>
#include "jet/engine.h"
using namespace tellavo::jet;
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        auto db = Database::open(app.arguments()[1]);
        // Borrowed from db, which has to outlive it.
        auto* e = static_cast<Engine*>(db.get());
        for (const auto& c : e->catalog()) {
            auto& t = e->table(c.name);
            std::printf(
                "TABLE %s page %u flags %x rows %u auto %u maxcols %d var %d owned %u/%u free "
                "%u/%u\n",
                qPrintable(c.name), c.page, c.flags, t.schema.rowCount, t.schema.autoNumber,
                t.schema.maxCols, t.schema.numVarCols, t.schema.ownedPages.page,
                t.schema.ownedPages.row, t.schema.freePages.page, t.schema.freePages.row);
            for (auto& col : t.schema.columns)
                std::printf(
                    "  col %s type %d num %d var %d fix %d len %d flags %x mf %x misc %x ext %x\n",
                    qPrintable(col.name), int(col.type), col.number, col.varIndex, col.fixedOffset,
                    col.length, col.flags, col.miscFlags, col.misc, col.miscExt);
            for (auto& r : t.schema.realIndexes) {
                std::printf("  real %d flags %x root %u map %u/%u cols", r.number, r.flags,
                            r.rootPage, r.ownedPages.page, r.ownedPages.row);
                // A trailing d marks a descending column: column 3 ascending and 5 descending
                // print as "3 5d".
                for (auto& ic : r.columns)
                    std::printf(" %d%s", ic.columnNumber, ic.ascending ? "" : "d");
                std::printf("\n");
            }
            for (auto& l : t.schema.logicalIndexes)
                std::printf("  logical %s num %d real %d type %d\n", qPrintable(l.name), l.number,
                            l.realNumber, l.type);
            // Any second argument turns the rows on; its text is not looked at.
            if (argc > 2) {
                auto rs = db->readAll(c.name);
                for (auto& r : rs.rows) {
                    QStringList v;
                    // Bytes are shown as hex, since toString would decode them as text and garble
                    // them.
                    for (auto& x : r)
                        v << (x.typeId() == QMetaType::QByteArray
                                  ? QString::fromLatin1(x.toByteArray().toHex())
                                  : x.toString());
                    std::printf("    %s\n", qPrintable(v.join(u'|')));
                }
            }
        }
    } catch (const JetError& e) {
        std::printf("ERR %s\n", e.what());
        return 1;
    }
}
