#pragma once
// A package's document properties: the core ones every office application shows (title,
// creator, dates) and custom ones, each a name with a typed value, that an application
// defines for itself and a spreadsheet lists beside them.

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace xlsx {

// Core properties to set; one left unset keeps what the template has, and so does every
// property not named here.
struct CoreProperties
{
    std::optional<QString> title, subject, creator, keywords, description, lastModifiedBy, category;
    std::optional<QDateTime> created, modified; // in UTC, to the second; invalid ones: unset
};

class CustomProperty
{
public:
    using Value = std::variant<QString, qint32, bool, QDateTime>;
    // vt:lpwstr, vt:i4, vt:bool and vt:filetime (UTC, to the second; an invalid time is left
    // out).
    static CustomProperty text(QString name, QString value);
    static CustomProperty int4(QString name, qint32 value);
    static CustomProperty boolean(QString name, bool value);
    static CustomProperty fileTime(QString name, QDateTime value);

    const QString &name() const { return m_name; }
    const Value &value() const { return m_value; }

private:
    CustomProperty(QString name, Value value);
    QString m_name;
    Value m_value;
};

struct DocumentProperties
{
    CoreProperties core;
    // The custom properties part as a whole, in this order; unset keeps the template's. Of
    // names that differ only by case (as a spreadsheet compares them) the first is written.
    std::optional<std::vector<CustomProperty>> custom;
};

// The core properties part: `templatePart` (null when the template has none, or one that does
// not parse) with each property `core` sets replaced where it stands or added, everything
// else as it was.
std::string corePropertiesXml(const std::string *templatePart, const CoreProperties &core);
std::string customPropertiesXml(const std::vector<CustomProperty> &properties);

// "2024-05-06T07:08:09Z": a time in UTC as the properties spell it.
std::string propertyTime(const QDateTime &time);

} // namespace xlsx
