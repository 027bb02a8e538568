#pragma once
// The release this build is: the project version the build was configured with.

#include <QString>

struct ProgramVersion
{
    int major = 0;
    int minor = 0;
    int revision = 0;

    // "1.0.0": each number in plain decimal digits.
    QString text() const;
};

ProgramVersion programVersion();
