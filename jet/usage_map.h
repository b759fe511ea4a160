// Usage maps: which pages a table or an index owns, and which pages of the
// file are free. A map is a row of a data page (the table definition points at
// it), of one of two kinds:
// - type 0 (inline): the first page number the row covers (4), then one bit
//   per page from there;
// - type 1 (reference): the numbers (4 each) of map pages (type 0x05), each
//   with one bit per page for its share of the file after a 4-byte header.
// An inline map that must record a page outside its window moves the window
// when every page still fits, else becomes a reference map of the same row
// size.
//
// Pages are read and written through the pager (MapPages below), inside its
// statement.
#pragma once

#include "jet/page_store.h"

#include <vector>

namespace tellavo::jet {

// What the maps need of the pager: its pages, and new pages recorded only
// in the global map (for a reference map's own map pages).
class MapPages : public PageStore {
  public:
    virtual quint32 allocateUnownedPage() = 0;
};

// The global map: page 1, row 0. It records free pages.
constexpr UsageMapRef kGlobalMap{1, 0};

// The pages a map records, in ascending order; pages past the end of the
// file are left out, and gathered in `pastEnd` when given.
std::vector<quint32> usageMapPages(MapPages& pager, const UsageMapRef& map,
                                   std::vector<quint32>* pastEnd = nullptr);
// The pages the map itself is kept on: its row's page, and a reference
// map's map pages.
std::vector<quint32> usageMapOwnPages(MapPages& pager, const UsageMapRef& map);
// Records `page` in the map.
void usageMapAdd(MapPages& pager, const UsageMapRef& map, quint32 page);
// Records a newly allocated `page` as in use in the global map (page 1, row
// 0), which records free pages; pages it does not cover are in use already.
// While a new file's first pages are being made there is no map yet.
void globalMapMarkInUse(MapPages& pager, quint32 page);

}  // namespace tellavo::jet
