// A registry file in regedit's export format, held in memory as the sequence
// of its entries (header, blank and comment lines, key lines, values), each
// with the exact bytes it was read from. Writing the document back gives the
// same bytes for every entry that was not changed, so a file read and written
// with no change is byte-identical. The format is described in
// docs/registry_file.md.
//
// Pure data: no file access, no locking (see registry.h for the store).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <stdexcept>
#include <vector>

namespace tellavo::settings {

// Value kinds as the registry numbers them.
enum RegType : quint32 {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// A value as the registry holds it: its kind and its exact data bytes. Text
// kinds hold UTF-16LE, with the NUL that ends them.
struct RegValue {
    QString name;  // as spelt in the file; "" is the default value (@)
    quint32 type = REG_NONE;
    QByteArray data;
};

// The file could not be parsed: line counts from 1.
class RegistryParseError : public std::runtime_error {
  public:
    RegistryParseError(int line, const QString& what)
        : std::runtime_error(what.toStdString()), line_(line), what_(what) {}
    int line() const { return line_; }
    const QString& reason() const { return what_; }

  private:
    int line_;
    QString what_;
};

// A value cannot be expressed in this file's encoding (8-bit files only).
class RegistryEncodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class RegistryDocument {
  public:
    enum class Encoding {
        Utf16Le,   // "Windows Registry Editor Version 5.00", UTF-16LE with BOM
        Utf8,      // the same header in UTF-8, without BOM
        Utf8Bom,   // the same header in UTF-8 with BOM
        Regedit4,  // "REGEDIT4", 8-bit (Windows-1252)
    };

    // A new, empty document: UTF-16LE with BOM, regedit 5.00 header, CR LF.
    RegistryDocument();
    // Raises RegistryParseError. An empty byte array is an empty document.
    static RegistryDocument parse(const QByteArray& bytes);
    QByteArray serialize() const;

    Encoding encoding() const { return encoding_; }

    // Key paths are full, hive first ("HKEY_LOCAL_MACHINE", "SOFTWARE", ...);
    // names compare without regard to case. The state is the file read as an
    // import: sections in order, later values over earlier ones, [-key] and
    // "name"=- deleting what stood before them.
    bool keyExists(const QStringList& path) const;
    std::optional<RegValue> value(const QStringList& path, const QString& name) const;
    // The path with the spelling already in the file for every key that exists.
    QStringList spelling(const QStringList& path) const;

    // Adds a section for the key when it does not exist. Returns true when it changed.
    bool createKey(const QStringList& path);
    // Sets the value (creating the key); keeps the spelling of an existing name.
    // Raises RegistryEncodeError when the file's encoding cannot hold it.
    void setValue(const QStringList& path, const QString& name, quint32 type,
                  const QByteArray& data);

    // For tests and the fuzzer: how many entries the document holds.
    int entryCount() const { return static_cast<int>(entries_.size()); }

    struct Line;  // one line of the file as read (parsing only)

  private:
    enum class Kind { Header, Blank, Comment, Key, DeleteKey, Value, DeleteValue };
    struct Entry {
        Kind kind = Kind::Blank;
        QByteArray raw;        // the exact bytes, line ends included
        QStringList path;      // Key, DeleteKey
        RegValue value;        // Value, DeleteValue (name only)
        bool endsLine = true;  // raw ends with a line end
    };

    // Parsing: the file split into lines (its encoding found on the way),
    // then one entry per line, or per value continued over several lines
    // (`at` then moves to the value's last line).
    static std::vector<Line> splitLines(const QByteArray& bytes, Encoding& encoding);
    static Entry parseEntry(const std::vector<Line>& lines, size_t& at, Encoding encoding);
    static void parseValueEntry(const std::vector<Line>& lines, size_t& at, Encoding encoding,
                                const QString& trimmed, Entry& e);

    int lastDeletionOf(const QStringList& path) const;
    int lastSectionOf(const QStringList& path, int after) const;
    QByteArray encodeLine(const QString& text) const;
    QString valueLine(const RegValue& v) const;
    void appendEntries(std::vector<Entry> entries);
    Entry makeKeyEntry(const QStringList& path) const;
    Entry makeValueEntry(const RegValue& v) const;

    Encoding encoding_ = Encoding::Utf16Le;
    QByteArray eol_;  // the line end in this file's encoding ("\r\n" or "\n")
    std::vector<Entry> entries_;
};

// Text <-> the data bytes of a text value (UTF-16LE).
QByteArray regTextData(const QString& text);  // the text and one NUL
QString regDataText(const QByteArray& data);  // up to the first NUL

}  // namespace tellavo::settings
