/*
 * Formats a version as dotted decimal text and builds one from the build's three KOLVEX_VERSION
 * values.
 */
#include "base/ProgramVersion.h"

QString ProgramVersion::text() const
{
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.') +
           QString::number(revision);
}

ProgramVersion programVersion()
{
    return ProgramVersion{KOLVEX_VERSION_MAJOR, KOLVEX_VERSION_MINOR, KOLVEX_VERSION_PATCH};
}
