#include "platform/text_forms.h"

#include <QDateTime>
#include <QLocale>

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
        if (c == u'\'') {
            const int end = format.indexOf(u'\'', i + 1);
            const int stop = end < 0 ? n : end + 1;
            out += format.mid(i, stop - i);
            i = stop;
            continue;
        }
        int j = i;
        while (j < n && format[j] == c)
            ++j;
        out += change(c, format.mid(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

QString shortDateFormat() {
    // Whatever the locale's short form does with the year, the year keeps
    // four digits here.
    return rewriteFormat(
        QLocale::system().dateFormat(QLocale::ShortFormat),
        [](QChar c, const QString& run) { return c == u'y' ? QStringLiteral("yyyy") : run; });
}

QString longTimeFormat() {
    // Database times carry no zone, so the zone of the locale's long form is
    // left out (with the blank before it).
    QString format = rewriteFormat(
        QLocale::system().timeFormat(QLocale::LongFormat),
        [](QChar c, const QString& run) { return c == u't' ? QStringLiteral("\x01") : run; });
    format.replace(QStringLiteral(" \x01"), QString());
    format.remove(QChar(1));
    return format.trimmed();
}

bool isNullValue(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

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

QString textForm(const QVariant& value, FieldKind kind) {
    if (isNullValue(value))
        return {};
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::Double:
        case QMetaType::Float:
            return QString::number(value.toDouble(), 'g', 15);
        case QMetaType::QDateTime: {
            const QDateTime dt = value.toDateTime();
            const QLocale locale = QLocale::system();
            QString text = locale.toString(dt.date(), shortDateFormat());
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

std::optional<bool> booleanForm(const QVariant& value, FieldKind kind) {
    switch (kind) {
        case FieldKind::Boolean:
            return isNullValue(value) ? false : value.toBool();
        case FieldKind::Text: {
            const QString text = isNullValue(value) ? QString() : value.toString();
            if (text.isEmpty())
                return false;
            const QChar first = text.front();
            return first == u'T' || first == u't' || first == u'Y' || first == u'y';
        }
        default:
            return std::nullopt;
    }
}

std::optional<QVariant> valueFromText(const QString& text, FieldKind kind, QString* kindName) {
    if (kind == FieldKind::Text || kind == FieldKind::Other)
        return QVariant(text);
    if (text.isEmpty())
        return QVariant();
    bool ok = false;
    switch (kind) {
        case FieldKind::Boolean: {
            *kindName = QStringLiteral("boolean");
            const QString t = QStringLiteral("True"), f = QStringLiteral("False");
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
            QDateTime dt = locale.toDateTime(text, shortDateFormat() + u' ' + longTimeFormat());
            if (!dt.isValid()) {
                const QDate d = locale.toDate(text, shortDateFormat());
                if (d.isValid())
                    dt = QDateTime(d, QTime(0, 0));
            }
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
