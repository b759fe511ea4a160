// Internal to the index code: facts about entry keys that the tree needs.
#pragma once

#include "jet/page_store.h"

#include <QByteArray>

namespace tellavo::jet {

// The longest key an entry may have, so that any two entries fit one page.
constexpr int kMaxIndexKeyBytes = 1800;

// Whether every column of `key` is NULL (such entries may repeat on a unique
// index). Yes/No columns are never NULL.
bool indexKeyIsNull(const RealIndexSpec& desc, const QByteArray& key);

}  // namespace tellavo::jet
