/*
 * Turns database values into the text shown to the user and typed text back into values. Date
 * pictures, whether from strftime or from the installation, are first converted to Qt formats with
 * their literal text quoted. Both textForm and valueFromText take their patterns from
 * shortDateFormat and longTimeFormat, so what one writes the other parses by the same pattern as
 * long as the settings stay put. The installation's picture is the only changeable state here; it
 * is shared by the process, guarded by a mutex, and takes effect from the next call.
 */
#include "platform/text_forms.h"

#include "platform/system_date.h"

#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

namespace tellavo::platform {

namespace {

// Applies `change` to every run of one pattern letter outside quoted literals
// of a Qt date/time format, keeping the rest as it is.
template <typename Change>
QString rewriteFormat(const QString& format, Change change) {
    QString out;
    int i = 0;
    const int n = format.size();
    while (i < n) {
        const QChar c = format[i];
        // A quoted literal is copied whole, quotes included, so letters inside it never reach the
        // change. If the closing quote is missing, the rest of the format counts as literal.
        if (c == u'\'') {
            const int end = format.indexOf(u'\'', i + 1);
            const int stop = end < 0 ? n : end + 1;
            out += format.mid(i, stop - i);
            i = stop;
            continue;
        }
        // Separators form runs too: "HH:mm" reaches the change as "HH", ":" and "mm", so the
        // change must return unchanged whatever it does not mean to alter.
        int j = i;
        while (j < n && format[j] == c)
            ++j;
        out += change(c, format.mid(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

namespace {

// A literal run of a Qt date format: quoted, and each single quote in it
// written as two outside the quotes.
QString quoted(const QString& literal) {
    QString out;
    QString run;
    auto flush = [&] {
        if (!run.isEmpty())
            out += u'\'' + run + u'\'';
        run.clear();
    };
    for (const QChar c : literal) {
        if (c == u'\'') {
            flush();
            out += QStringLiteral("''");
        } else {
            run += c;
        }
    }
    flush();
    return out;
}

// An unset picture means that the system's short date applies. The mutex must be held for each
// access to the picture.
struct DateFormState {
    QMutex mutex;
    std::optional<QString> picture;  // the installation's, as a Qt format
};

// A local static is built on the first call, safely even when threads race for it, and so also
// works for callers that run during static initialization.
DateFormState& dateFormState() {
    static DateFormState state;
    return state;
}

}  // namespace

// Literal text is gathered and written out quoted just before the next field, so that Qt does not
// read its letters as date fields. For example "%d.%m.%Y" becomes dd'.'MM'.'yyyy.
QString shortDatePictureFromStrftime(const QByteArray& format) {
    QString out;
    QString literal;
    auto field = [&](const QString& letters) {
        out += quoted(literal);
        literal.clear();
        out += letters;
    };
    const QString text = QString::fromLocal8Bit(format);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // A percent sign at the very end starts no conversion and is kept as text.
        if (c != u'%' || i + 1 >= n) {
            literal += c;
            continue;
        }
        // Remembered so that an unknown or cut-off conversion can be copied from its percent sign
        // onwards.
        const qsizetype start = i;
        ++i;
        // Flags, a width and the E or O modifier change digits or padding only.
        bool unpadded = false;
        // Of the flags only the minus matters: "%-d" gives "d" where "%d" gives "dd".
        while (i < n && QStringLiteral("_-0^#").contains(text[i])) {
            unpadded = unpadded || text[i] == u'-';
            ++i;
        }
        while (i < n && text[i].isDigit())
            ++i;
        if (i < n && (text[i] == u'E' || text[i] == u'O'))
            ++i;
        // The text ended inside a conversion, as in "%-". It is kept as literal, and leaving the
        // loop still passes through the final flush.
        if (i >= n) {
            literal += text.mid(start);
            break;
        }
        switch (text[i].unicode()) {
            case 'd':
                field(unpadded ? QStringLiteral("d") : QStringLiteral("dd"));
                break;
            case 'e':  // the day padded with a blank: no such picture, so unpadded
                field(QStringLiteral("d"));
                break;
            case 'm':
                field(unpadded ? QStringLiteral("M") : QStringLiteral("MM"));
                break;
            case 'y':  // the year keeps four digits, whatever the locale's form
            case 'Y':
            case 'G':
            case 'g':
                field(QStringLiteral("yyyy"));
                break;
            case 'b':
            case 'h':
                field(QStringLiteral("MMM"));
                break;
            case 'B':
                field(QStringLiteral("MMMM"));
                break;
            case 'a':
                field(QStringLiteral("ddd"));
                break;
            case 'A':
                field(QStringLiteral("dddd"));
                break;
            // The locale's own date form (x) is treated like D, as month/day/year. The slashes are
            // added to the literal between the fields because each field call writes out and
            // clears it.
            case 'D':
            case 'x':
                field(QStringLiteral("MM"));
                literal += u'/';
                field(QStringLiteral("dd"));
                literal += u'/';
                field(QStringLiteral("yyyy"));
                break;
            case 'F':
                field(QStringLiteral("yyyy"));
                literal += u'-';
                field(QStringLiteral("MM"));
                literal += u'-';
                field(QStringLiteral("dd"));
                break;
            case 'C':  // the century belongs to the four-digit year that follows
                break;
            case 'n':
                literal += u'\n';
                break;
            case 't':
                literal += u'\t';
                break;
            case '%':
                literal += u'%';
                break;
            // For instance "%j" stays as the two characters "%j", and a width or flags in between
            // are kept as well.
            default:  // no date field: kept as written
                literal += text.mid(start, i - start + 1);
                break;
        }
    }
    // Text after the last field has no later field to write it out.
    out += quoted(literal);
    return out;
}

QString qtFormatFromPicture(const QString& picture) {
    // Runs of d, M and y are the picture's fields; everything else is literal.
    QString out;
    QString literal;
    // Within a run such as "yyyy" the literal is empty, so nothing is put between the letters and
    // the run stays one field. "d. M. yyyy" becomes d'. 'M'. 'yyyy.
    for (const QChar c : picture) {
        if (c == u'd' || c == u'M' || c == u'y') {
            out += quoted(literal);
            literal.clear();
            out += c;
        } else {
            literal += c;
        }
    }
    out += quoted(literal);
    return out;
}

// Takes a picture, not a Qt format: the conversion is done once here, and readers get the finished
// format. An empty picture goes back to the system's short date.
void setShortDatePicture(const QString& picture) {
    DateFormState& state = dateFormState();
    const QMutexLocker lock(&state.mutex);
    if (picture.isEmpty())
        state.picture.reset();
    else
        state.picture = qtFormatFromPicture(picture);
}

// The system is asked anew on each call, so a change of its settings is seen at once. The lock is
// held during that call and QMutex is not recursive, so systemShortDateFormat must not call back
// into this function or setShortDatePicture.
QString shortDateFormat() {
    DateFormState& state = dateFormState();
    const QMutexLocker lock(&state.mutex);
    if (state.picture)
        return *state.picture;
    return systemShortDateFormat();
}

QString longTimeFormat() {
    // Database times carry no zone, so the zone of the locale's long form is
    // left out (with the blank before it).
    QString format = rewriteFormat(
        QLocale::system().timeFormat(QLocale::LongFormat),
        [](QChar c, const QString& run) { return c == u't' ? QStringLiteral("\x01") : run; });
    // Each zone run was replaced by a marker character, so the blank before it can be removed
    // without touching a blank and t inside a quoted literal. "h:mm:ss AP t" ends up as "h:mm:ss
    // AP"; the next line removes a marker that had no blank before it.
    format.replace(QStringLiteral(" \x01"), QString());
    format.remove(QChar(1));
    return format.trimmed();
}

bool isNullValue(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

// Judges by the stored type alone, so an amount held as a double is Float; Currency is never
// returned.
FieldKind kindOfValue(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return FieldKind::Boolean;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::ULong:
            return FieldKind::Integer;
        case QMetaType::Double:
        case QMetaType::Float:
            return FieldKind::Float;
        case QMetaType::QDateTime:
        case QMetaType::QDate:
        case QMetaType::QTime:
            return FieldKind::DateTime;
        case QMetaType::QByteArray:
            return FieldKind::Binary;
        case QMetaType::QString:
            return FieldKind::Text;
        default:
            return FieldKind::Other;
    }
}

// The form follows the value's own type; the field's kind has no influence. A null value gives an
// empty string.
QString textForm(const QVariant& value, FieldKind kind) {
    if (isNullValue(value))
        return {};
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::Double:
        case QMetaType::Float:
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3. The decimal
            // sign is a point in every locale, which is also what valueFromText accepts.
            return QString::number(value.toDouble(), 'g', 15);
        case QMetaType::QDateTime: {
            const QDateTime dt = value.toDateTime();
            const QLocale locale = QLocale::system();
            QString text = locale.toString(dt.date(), shortDateFormat());
            // Midnight is taken as a date without a time, so a time of exactly 00:00 is not shown.
            if (dt.time() != QTime(0, 0))
                text += u' ' + locale.toString(dt.time(), longTimeFormat());
            return text;
        }
        case QMetaType::QDate:
            return QLocale::system().toString(value.toDate(), shortDateFormat());
        case QMetaType::QTime:
            return QLocale::system().toString(value.toTime(), longTimeFormat());
        case QMetaType::QByteArray:
            return QString::fromLatin1(value.toByteArray().toHex());
        default:
            break;
    }
    if (kindOfValue(value) == FieldKind::Integer)
        return QString::number(value.toLongLong());
    (void)kind;
    return value.toString();
}

// No value means that this kind of field has no boolean reading, which differs from false. Null
// counts as false for both kinds that have one.
std::optional<bool> booleanForm(const QVariant& value, FieldKind kind) {
    switch (kind) {
        case FieldKind::Boolean:
            return isNullValue(value) ? false : value.toBool();
        case FieldKind::Text: {
            const QString text = isNullValue(value) ? QString() : value.toString();
            if (text.isEmpty())
                return false;
            // Only the first character decides: "Yes" and "true" are true, while "1" or a text
            // with a leading blank is false.
            const QChar first = text.front();
            return first == u'T' || first == u't' || first == u'Y' || first == u'y';
        }
        default:
            return std::nullopt;
    }
}

// Returns nullopt when the text does not fit the kind, and an invalid QVariant when an empty text
// means null. For boolean, number and date kinds kindName is written without a check as soon as
// the text is not empty, so it must point to a string.
std::optional<QVariant> valueFromText(const QString& text, FieldKind kind, QString* kindName) {
    // Comes before the empty check, so clearing a text field stores an empty string and not null.
    if (kind == FieldKind::Text || kind == FieldKind::Other)
        return QVariant(text);
    if (text.isEmpty())
        return QVariant();
    bool ok = false;
    switch (kind) {
        case FieldKind::Boolean: {
            *kindName = QStringLiteral("boolean");
            const QString t = QStringLiteral("True"), f = QStringLiteral("False");
            // Any beginning of the word will do, in either case: "t" and "TR" give true, "fa"
            // gives false, and "yes" is refused.
            if (t.startsWith(text, Qt::CaseInsensitive))
                return QVariant(true);
            if (f.startsWith(text, Qt::CaseInsensitive))
                return QVariant(false);
            return std::nullopt;
        }
        case FieldKind::Integer: {
            *kindName = QStringLiteral("integer");
            const qlonglong v = text.trimmed().toLongLong(&ok);
            return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
        }
        case FieldKind::Float:
        case FieldKind::Currency: {
            *kindName = QStringLiteral("number");
            const double v = text.trimmed().toDouble(&ok);
            return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
        }
        case FieldKind::DateTime: {
            *kindName = QStringLiteral("date");
            const QLocale locale = QLocale::system();
            // The full form is tried first, then the date alone, which is what textForm writes for
            // midnight. With the picture dd.MM.yyyy, "04.05.2010" fails the first attempt and
            // becomes 4 May 2010 at 00:00 by the second.
            QDateTime dt = locale.toDateTime(text, shortDateFormat() + u' ' + longTimeFormat());
            if (!dt.isValid()) {
                const QDate d = locale.toDate(text, shortDateFormat());
                if (d.isValid())
                    dt = QDateTime(d, QTime(0, 0));
            }
            // Last resort, whatever the locale: a text such as "2010-05-04" is still understood.
            if (!dt.isValid())
                dt = QDateTime::fromString(text, Qt::ISODate);
            return dt.isValid() ? std::optional<QVariant>(QVariant(dt)) : std::nullopt;
        }
        case FieldKind::Binary:
            return QVariant(text.toUtf8());
        default:
            return QVariant(text);
    }
}

}  // namespace tellavo::platform
