#pragma once
// The one failure type of the scan layer: a folder that had to be read and could not be. It
// has no code of its own.

#include "base/Failure.h"

class ScanError : public Failure
{
public:
    explicit ScanError(const QString &text) : Failure(0, text) {}
};
