// A table's property block: the `LvProp` value of its row in MSysObjects,
// holding the table's own properties and each column's (DefaultValue,
// Required, ValidationRule, ...). Internal to the engine.
//
// Layout (little-endian): "MR2\0", then chunks, each a 4-byte length (the
// whole chunk's) and a 2-byte kind. Kind 0x80 is the name pool: every
// property name, each a 2-byte byte count and UCS-2. Kind 0x00 holds the
// table's properties, 0x01 one column's: a 4-byte length of the map's name
// part (itself included), the name (2-byte count, UCS-2; empty for the
// table), then the properties, each a 2-byte length (itself included), a
// flag byte, a data type byte (a column type), the 2-byte index of its name
// in the pool, a 2-byte value size and the value in the type's stored form.
#pragma once

#include "jet/jet_types.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

namespace tellavo::jet {

struct Property {
    QString name;
    ColumnType type = ColumnType::Text;
    quint8 flag = 0;
    // Boolean: bool; Byte, Integer, Long Integer: int; Single, Double,
    // Currency: double; Text and Memo: QString; anything else: QByteArray.
    QVariant value;
};

struct PropertyMap {
    QString name;  // the column's; empty for the table's own map
    bool column = false;
    std::vector<Property> properties;
    const Property* find(const QString& name) const;  // any case
};

struct PropertyBlock {
    std::vector<PropertyMap> maps;
    const PropertyMap* table() const;
    const PropertyMap* column(const QString& name) const;  // any case
};

// JetError naming `where` and the offset when the bytes are not a Jet 4
// property block. An empty value is an empty block.
PropertyBlock parsePropertyBlock(const QByteArray& bytes, const QString& where);

// The bytes of a block: the name pool in first-use order, then the maps in
// order. JetError (naming `where`) for a value the type cannot hold.
QByteArray buildPropertyBlock(const PropertyBlock& block, const QString& where);

}  // namespace tellavo::jet
