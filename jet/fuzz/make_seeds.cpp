// Writes the starting inputs of the jet fuzz targets (fuzz build only):
//   OUT/files/        small card-like databases made by Database::create, for
//                     the reader and the writer targets;
//   OUT/index-pages/  index trees in memory, their pages laid end to end from
//                     the root (page 1) on, as fuzz_index_page cuts its input;
//   OUT/properties/   a table's property block, for fuzz_jet_properties.
// They are made at build time so that they follow the engine's own format and
// no binary file has to live in the repository.
#include "jet/database.h"
#include "jet/index/index.h"
#include "jet/properties.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <exception>
#include <vector>

namespace {

using namespace tellavo::jet;

// Pages in memory; page 0 stays empty, as the fuzz target's store has it.
class MemoryStore : public PageStore {
  public:
    MemoryStore() { pages_.push_back(QByteArray(kPageSize, '\0')); }
    QString fileName() const override { return QStringLiteral("seed"); }
    quint32 pageCount() const override { return quint32(pages_.size()); }
    QByteArray readPage(quint32 page) override { return pages_.at(page); }
    void writePage(quint32 page, const QByteArray& bytes) override { pages_.at(page) = bytes; }
    quint32 allocatePage(const UsageMapRef&) override {
        pages_.push_back(QByteArray(kPageSize, '\0'));
        return quint32(pages_.size() - 1);
    }
    QByteArray pagesFromOne() const {
        QByteArray all;
        for (size_t p = 1; p < pages_.size(); ++p)
            all += pages_[p];
        return all;
    }

  private:
    std::vector<QByteArray> pages_;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw JetError(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
}

// An index over one ascending Long Integer column with its root on page 1,
// as the fuzz target describes it, holding `count` entries.
void writeIndexSeed(const QString& path, int count) {
    MemoryStore store;
    RealIndexSchema desc;
    desc.columns.push_back({1, ColumnType::LongInteger, true});
    desc.tableDefinitionPage = 2;
    desc.rootPage = store.allocatePage(desc.ownedPages);
    IndexTree::initialiseRoot(store, desc.rootPage, desc.tableDefinitionPage);
    IndexTree tree(store, desc);
    for (int i = 0; i < count; ++i)
        tree.insert(encodeIndexKey(desc, {i * 7}),
                    RowPointer{quint32(16 + i / 50), quint8(i % 50)});
    writeFile(path, store.pagesFromOne());
}

void writeCardsSeed(const QString& path, FileFormat format, int rows) {
    QFile::remove(path);
    auto db = Database::create(path, format);
    TableDef t;
    t.name = QStringLiteral("Cards");
    t.columns = {{QStringLiteral("ID"), ColumnType::LongInteger, 255, true},
                 {QStringLiteral("Name"), ColumnType::Text, 40, false},
                 {QStringLiteral("Grade"), ColumnType::Integer, 255, false},
                 {QStringLiteral("Issued"), ColumnType::DateTime, 255, false},
                 {QStringLiteral("Printed"), ColumnType::Boolean, 255, false}};
    IndexDef primary;
    primary.name = QStringLiteral("PrimaryKey");
    primary.columns = {{QStringLiteral("ID"), true}};
    primary.primaryKey = true;
    primary.unique = true;
    IndexDef byName;
    byName.name = QStringLiteral("Name");
    byName.columns = {{QStringLiteral("Name"), true}};
    t.indexes = {primary, byName};
    db->createTable(t);
    for (int i = 0; i < rows; ++i)
        db->insertRow(t.name, {{QStringLiteral("Name"), QStringLiteral("Student %1").arg(i)},
                               {QStringLiteral("Grade"), i % 13},
                               {QStringLiteral("Printed"), i % 2 == 0}});
}

// A table's property block with a column's default, rule and flags, as the
// engine writes it for a new table.
void writePropertySeed(const QString& path) {
    PropertyMap table{QString(),
                      false,
                      {{QStringLiteral("ValidationRule"), ColumnType::Text, 1,
                        QStringLiteral("[Grade] Between 0 And 12")},
                       {QStringLiteral("ValidationText"), ColumnType::Text, 1,
                        QStringLiteral("Grade out of range")}}};
    PropertyMap column{
        QStringLiteral("Surname"),
        true,
        {{QStringLiteral("DefaultValue"), ColumnType::Memo, 1, QStringLiteral("\"unknown\"")},
         {QStringLiteral("Required"), ColumnType::Boolean, 1, true},
         {QStringLiteral("AllowZeroLength"), ColumnType::Boolean, 1, false},
         {QStringLiteral("ValidationRule"), ColumnType::Text, 1,
          QStringLiteral("Like \"[A-Z]*\" And Len([Surname]) < 40")}}};
    PropertyBlock block;
    block.maps = {table, column};
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(buildPropertyBlock(block, path)) < 0)
        throw JetError(QStringLiteral("cannot write %1").arg(path));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    try {
        for (const QString& sub :
             {QStringLiteral("files"), QStringLiteral("index-pages"), QStringLiteral("properties")})
            if (!QDir().mkpath(out + QLatin1Char('/') + sub))
                throw JetError(QStringLiteral("cannot make %1/%2").arg(out, sub));
        const QString empty = out + QStringLiteral("/files/empty-2000.mdb");
        QFile::remove(empty);
        Database::create(empty).reset();
        writeCardsSeed(out + QStringLiteral("/files/cards-2000.mdb"), FileFormat::Access2000, 12);
        writeCardsSeed(out + QStringLiteral("/files/cards-2003.mdb"), FileFormat::Access2003, 3);
        writeIndexSeed(out + QStringLiteral("/index-pages/leaf"), 40);
        writeIndexSeed(out + QStringLiteral("/index-pages/two-levels"), 1500);
        writePropertySeed(out + QStringLiteral("/properties/block"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
