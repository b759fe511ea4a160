// libFuzzer target for the index page reader and the tree walks over it: the
// input is cut into pages (page 1 is the root); reading, checking, looking up,
// inserting and removing must end with a result or a JetError, never a crash
// or a hang.
#include "jet/index/index.h"
#include "jet/index/index_page.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace tellavo::jet;

class FuzzStore : public PageStore {
  public:
    explicit FuzzStore(const uint8_t* data, size_t size) {
        pages_.push_back(QByteArray(kPageSize, '\0'));
        for (size_t at = 0; at < size && pages_.size() < 9; at += kPageSize) {
            QByteArray page(reinterpret_cast<const char*>(data + at),
                            qsizetype(std::min<size_t>(kPageSize, size - at)));
            page.resize(kPageSize, '\0');
            pages_.push_back(page);
        }
    }
    QString fileName() const override { return QStringLiteral("fuzz"); }
    quint32 pageCount() const override { return quint32(pages_.size()); }
    QByteArray readPage(quint32 page) override {
        if (page >= pages_.size())
            throw JetError(QStringLiteral("outside"));
        return pages_[page];
    }
    void writePage(quint32 page, const QByteArray& bytes) override {
        if (page >= pages_.size())
            throw JetError(QStringLiteral("outside"));
        pages_[page] = bytes;
    }
    quint32 allocatePage(const UsageMapRef&) override {
        if (pages_.size() > 64)
            throw JetError(QStringLiteral("full"));
        pages_.push_back(QByteArray(kPageSize, '\0'));
        return quint32(pages_.size() - 1);
    }

  private:
    std::vector<QByteArray> pages_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStore store(data, size);
    for (quint32 p = 1; p < store.pageCount(); ++p) {
        try {
            const IndexPage page = parseIndexPage(store.readPage(p), p);
            (void)writeIndexPage(page);
        } catch (const JetError&) {
        }
    }
    RealIndexSchema desc;
    desc.columns.push_back({1, ColumnType::LongInteger, true});
    desc.rootPage = 1;
    IndexTree tree(store, desc);
    (void)tree.check({});
    const QByteArray key = encodeIndexKey(desc, {int(size)});
    try {
        (void)tree.entries();
    } catch (const JetError&) {
    }
    try {
        (void)tree.find(key);
    } catch (const JetError&) {
    }
    try {
        tree.insert(key, RowPointer{7, 1});
        (void)tree.check({});
    } catch (const JetError&) {
    }
    try {
        tree.remove(key, RowPointer{7, 1});
    } catch (const JetError&) {
    }
    return 0;
}
