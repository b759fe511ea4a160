/*
 * Turns a student into a JSON object and back, so that both ends of a request share one form. One
 * table of names and member pointers drives the text members in both directions, while recid,
 * address and the udi rows are handled by hand. Reading refuses an object whose recid, udi or
 * address is unusable, but takes an absent text member as null.
 */
#include "sample/sis_student_json.h"

#include <QJsonArray>

namespace tellavo::sample {
namespace {

// The text members, by their JSON names.
struct TextMember {
    const char* name;
    QString SisStudent::*member;
};
// A text member added to SisStudent needs one line here to travel both ways; without it the value
// is lost silently.
const TextMember kTexts[] = {
    {"reference", &SisStudent::reference},
    {"surname", &SisStudent::surname},
    {"firstName", &SisStudent::firstName},
    {"secondName", &SisStudent::secondName},
    {"thirdName", &SisStudent::thirdName},
    {"dateOfBirth", &SisStudent::dateOfBirth},
    {"candidateNumber", &SisStudent::candidateNumber},
    {"rollStatus", &SisStudent::rollStatus},
    {"yearGroup", &SisStudent::yearGroup},
    {"addressLine1", &SisStudent::addressLine1},
    {"addressLine2", &SisStudent::addressLine2},
    {"addressLine3", &SisStudent::addressLine3},
    {"addressLine4", &SisStudent::addressLine4},
    {"town", &SisStudent::town},
    {"postcode", &SisStudent::postcode},
    {"note", &SisStudent::note},
};

// The index is the numeric value of SisStudent::Address, so the order must follow that enum. The
// loop in studentFromJson has its own bound of 3.
const char* const kAddresses[] = {"present", "null", "dangling"};

}  // namespace

QJsonObject studentToJson(const SisStudent& s) {
    QJsonObject o;
    o.insert(QStringLiteral("recid"), static_cast<double>(s.recid));
    for (const TextMember& t : kTexts) {
        const QString& v = s.*t.member;
        o.insert(QLatin1String(t.name), v.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(v));
    }
    o.insert(QStringLiteral("address"), QLatin1String(kAddresses[static_cast<int>(s.address)]));
    QJsonArray udi;
    for (const SisUdi& u : s.udi) {
        udi.append(QJsonObject{{QStringLiteral("photo"), u.photo},
                               {QStringLiteral("permission"), u.permission}});
    }
    o.insert(QStringLiteral("udi"), udi);
    return o;
}

SisStudent studentFromJson(const QJsonObject& o) {
    SisStudent s;
    // Checked first because the conversions below would quietly turn a missing recid into 0 and a
    // missing list into no rows.
    if (!o.value(QStringLiteral("recid")).isDouble() || !o.value(QStringLiteral("udi")).isArray()) {
        throw SisError(QStringLiteral("Sample SIS request: a student without recid or udi"));
    }
    s.recid = static_cast<std::int64_t>(o.value(QStringLiteral("recid")).toDouble());
    for (const TextMember& t : kTexts) {
        const QJsonValue v = o.value(QLatin1String(t.name));
        if (v.isNull() || v.isUndefined()) {
            s.*t.member = QString();
        } else {
            // JSON's "" may come back as a null string: it is an empty one.
            const QString text = v.toString();
            s.*t.member = text.isNull() ? QString(QLatin1String("")) : text;
        }
    }
    const QString address = o.value(QStringLiteral("address")).toString();
    bool known = false;
    for (int i = 0; i < 3; ++i) {
        if (address == QLatin1String(kAddresses[i])) {
            s.address = static_cast<SisStudent::Address>(i);
            known = true;
        }
    }
    if (!known) {
        throw SisError(QStringLiteral("Sample SIS request: address '%1' is none of present, "
                                      "null, dangling")
                           .arg(address));
    }
    // Drops whatever rows a newly made SisStudent starts with, so that only those from the JSON
    // remain.
    s.udi.clear();
    for (const QJsonValue& u : o.value(QStringLiteral("udi")).toArray()) {
        const QJsonObject row = u.toObject();
        // A missing photo reads as false and a missing permission as 0, which listedRows does not
        // count.
        s.udi.push_back(SisUdi{row.value(QStringLiteral("photo")).toBool(),
                               row.value(QStringLiteral("permission")).toInt()});
    }
    return s;
}

}  // namespace tellavo::sample
