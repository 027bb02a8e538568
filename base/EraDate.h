#pragma once
// The Japanese era date text "geemmdd": era initial, year within the era, month, day, each
// number with two digits (18 March 1999 gives H110318; 1 May 2019 gives R010501).

#include <QDate>
#include <QString>

QString EraDateText(const QDate &day);
