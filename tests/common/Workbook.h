#pragma once
// Reading produced workbooks back in tests: Debian's openpyxl (through Debian's own python3,
// which is the one that sees it) and the Open XML SDK validator installed by scripts/setup.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTest>

namespace TestWorkbook {

inline QString validatorPath()
{
    return QStringLiteral(KOLVEX_SOURCE_DIR "/.tools/node_modules/.bin/ooxml-validate");
}

// The validator's JSON findings; "[]" when the file is valid. It exits 0 either way.
inline QString validate(const QString &path)
{
    QProcess p;
    p.start(validatorPath(), {QStringLiteral("--of"), QStringLiteral("json"), path});
    if (!p.waitForFinished(120000))
        return QStringLiteral("validator did not finish");
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return out.isEmpty() ? QString::fromUtf8(p.readAllStandardError()) : out;
}

// openpyxl's view of one sheet: cells (value "v", type "t", style flags), row heights,
// footer, column widths and the sheet names.
inline QJsonObject read(const QString &path, const QString &sheet = QStringLiteral("Kolvex"))
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(KOLVEX_SOURCE_DIR "/tests/common/dump_xlsx.py"), path, sheet});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        qWarning("openpyxl failed: %s", p.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The document properties: "core" (openpyxl's wb.properties: title, creator, created, ...),
// "custom" (each with name, pid, type "vt:lpwstr"... and value, from the part the package's
// relationships name), "customType" (its content type) and "raw" (each docProps/ part's text).
inline QJsonObject properties(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(KOLVEX_SOURCE_DIR "/tests/common/dump_props.py"), path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("reading the properties failed: %s", p.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Empty when the two packages hold the same parts, in the same order, each reading back the
// same bytes; else what differs. The document properties (docProps/) hold the time of the
// walk and the volume's free space, which differ from run to run: only their names count.
inline QString differingParts(const QString &a, const QString &b)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
a, b = (zipfile.ZipFile(f) for f in sys.argv[1:3])
assert a.namelist() == b.namelist(), (a.namelist(), b.namelist())
for name in a.namelist():
    if not name.startswith("docProps/"):
        assert a.read(name) == b.read(name), name
)"),
                                                 a, b});
    if (!p.waitForFinished(120000))
        return QStringLiteral("the comparison did not finish");
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

} // namespace TestWorkbook
