#include "base/EraDate.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

QString EraDateText(const QDate &day)
{
    QString fallback = day.toString(QStringLiteral("yyyyMMdd"));
    UErrorCode status = U_ZERO_ERROR;
    // The instant is fixed in UTC at noon so the zone cannot move it to another day.
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    std::unique_ptr<icu::Calendar> gregorian(
        icu::Calendar::createInstance(*utc, icu::Locale("en_US@calendar=gregorian"), status));
    const icu::Locale japanese("en_US@calendar=japanese");
    std::unique_ptr<icu::Calendar> era(icu::Calendar::createInstance(*utc, japanese, status));
    if (U_FAILURE(status))
        return fallback;
    gregorian->clear();
    gregorian->set(day.year(), day.month() - 1, day.day(), 12, 0, 0);
    const UDate instant = gregorian->getTime(status);
    era->setTime(instant, status);
    const int year = era->get(UCAL_YEAR, status);

    // The narrow era name is its Latin initial: M, T, S, H, R.
    icu::SimpleDateFormat format(icu::UnicodeString(u"GGGGG"), japanese, status);
    if (U_FAILURE(status))
        return fallback;
    format.adoptCalendar(era.release());
    icu::UnicodeString initial;
    format.format(instant, initial);
    return QString::fromUtf16(initial.getBuffer(), initial.length()) +
           QStringLiteral("%1%2%3")
               .arg(year, 2, 10, QLatin1Char('0'))
               .arg(day.month(), 2, 10, QLatin1Char('0'))
               .arg(day.day(), 2, 10, QLatin1Char('0'));
}
