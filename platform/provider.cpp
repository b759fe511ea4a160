/*
 * Turns connection strings into name and value properties and back, and uses the properties to
 * choose which provider opens a session. openProviderSession parses the string, looks up Provider
 * and hands the same parsed list to the ODBC or Jet code, so a malformed string raises
 * DatasetError before a provider is reached. Parsing is one left-to-right scan with a single
 * index, and the functions share no state between calls. Writing doubles and quotes exactly what
 * that scan undoes.
 */
#include "platform/provider.h"

#include "platform/jet/jet_session.h"
#include "platform/odbc/odbc_session.h"

namespace tellavo::platform {

namespace {

// Callers pass a zero-based index and the message counts from one: "=secretpw" fails at index 0
// and reports character 1.
[[noreturn]] void malformed(int position, const char* what) {
    // The text itself is never repeated: it may hold a password.
    throw DatasetError(QStringLiteral("The connection string is malformed at character %1: %2")
                           .arg(position + 1)
                           .arg(QLatin1String(what)));
}

// Used before a value and after a closing quote; names and bare values are cut with
// QString::trimmed instead.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

}  // namespace

std::vector<ConnectionProperty> parseConnectionString(const QString& text) {
    std::vector<ConnectionProperty> properties;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        // Name, up to a single '='; "==" stands for '=' within it.
        QString name;
        while (i < n) {
            const QChar c = text[i];
            if (c == u'=') {
                // Pairs are taken from the left: in "a==b=c" the first two signs give one '=' in
                // the name, and the third, followed by 'c', ends the name "a=b".
                if (i + 1 < n && text[i + 1] == u'=') {
                    name += u'=';
                    i += 2;
                    continue;
                }
                break;
            }
            if (c == u';')
                break;
            name += c;
            ++i;
        }
        name = name.trimmed();
        // The entry ended before any '='. Only a blank one, as between the semicolons of ";;", may
        // be passed over.
        if (i >= n || text[i] == u';') {
            if (!name.isEmpty())
                malformed(i, "a property has no '='");
            ++i;  // an empty entry
            continue;
        }
        ++i;  // '='
        if (name.isEmpty())
            malformed(i - 1, "a value has no property name");

        while (i < n && isBlank(text[i]))
            ++i;
        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar quote = text[i];
            const int start = i;
            ++i;
            bool closed = false;
            while (i < n) {
                // A quote followed by the same quote is text, so 'it''s' gives it's; a single one
                // closes the value. The other kind of quote needs no doubling.
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                value += text[i++];
            }
            // Reports the opening quote, since the scan itself has run to the end of the text by
            // now.
            if (!closed)
                malformed(start, "a quoted value is not closed");
            while (i < n && isBlank(text[i]))
                ++i;
            if (i < n && text[i] != u';')
                malformed(i, "text follows a quoted value");
        } else {
            const int end = text.indexOf(u';', i);
            const int stop = end < 0 ? n : end;
            value = text.mid(i, stop - i).trimmed();
            i = stop;
        }
        // When the value ran to the end of the text, this leaves i at n + 1, which still ends the
        // loop.
        ++i;  // ';'
        properties.push_back({name, value});
    }
    return properties;
}

std::optional<QString> connectionProperty(const std::vector<ConnectionProperty>& properties,
                                          const QString& name) {
    // Stays nullopt only when the name is absent; a property written with an empty value gives an
    // empty string, so "Provider=" does not fall back to the default provider.
    std::optional<QString> found;
    for (const ConnectionProperty& p : properties) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            found = p.value;
    }
    return found;
}

QString connectionStringOf(const std::vector<ConnectionProperty>& properties) {
    QString out;
    for (const ConnectionProperty& p : properties) {
        if (!out.isEmpty())
            out += u';';
        QString name = p.name;
        name.replace(QStringLiteral("="), QStringLiteral("=="));
        QString value = p.value;
        // A leading '=' needs quotes because it would join the separator and be read as the "=="
        // of a name. Outer blanks need them because parsing trims bare values.
        const bool quote = value.contains(u';') || value.contains(u'"') || value.contains(u'\'') ||
                           value.startsWith(u'=') || value != value.trimmed();
        if (quote) {
            // Inner quotes are doubled before the outer ones are added, or the outer ones would be
            // doubled too.
            value.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            value = u'"' + value + u'"';
        }
        out += name + u'=' + value;
    }
    return out;
}

std::unique_ptr<ProviderSession> openProviderSession(const QString& connectionString,
                                                     const FileAccess& files) {
    const auto properties = parseConnectionString(connectionString);
    // As in ADO, a string without a provider means the ODBC provider.
    const QString provider = connectionProperty(properties, QStringLiteral("Provider"))
                                 .value_or(QStringLiteral("MSDASQL"));
    if (provider.compare(QStringLiteral("MSDASQL.1"), Qt::CaseInsensitive) == 0 ||
        provider.compare(QStringLiteral("MSDASQL"), Qt::CaseInsensitive) == 0)
        return odbc::openSession(properties);
    if (provider.compare(QStringLiteral("Microsoft.Jet.OLEDB.4.0"), Qt::CaseInsensitive) == 0)
        return jetprovider::openSession(properties, files);
    // Repeats the provider name alone, not the connection string, which may hold a password.
    throw DatasetError(
        QStringLiteral("Provider '%1' is not available; the providers are MSDASQL.1 (ODBC) and "
                       "Microsoft.Jet.OLEDB.4.0 (Access databases)")
            .arg(provider));
}

}  // namespace tellavo::platform
