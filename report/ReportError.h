#pragma once
// The one failure type of the report layer: the component's ErrorCode (XlsxError, or a
// writer's own code) and its text for people.

#include "base/Failure.h"

class ReportError : public Failure
{
public:
    ReportError(int code, const QString &text) : Failure(code, text) {}
};
