#include "base/Failure.h"

#include <cstring>

QString systemReason(int error)
{
    char buffer[256];
    // The GNU form returns the text, which may or may not be in the buffer; unlike strerror,
    // it may be called on any thread.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}
