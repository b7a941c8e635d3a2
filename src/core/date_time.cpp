/*
 * Turns ISO-8601 text and QDateTime values into a count of microseconds since the epoch plus a UTC
 * flag, and back again. QDateTime supplies the calendar and zone rules but ends at milliseconds,
 * so parse and toIsoString carry the finer digits by hand. The flag says how an instant is
 * written, not which instant it is, yet equality compares both, so one instant held as UTC and as
 * local time is unequal. Negative counts, for times before 1970, are rounded down everywhere so
 * that text and views agree.
 */
#include "core/date_time.h"

#include <limits>

#include "core/json.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdio>
#include <ctime>

namespace {

// C++ division cuts towards zero, so a remainder with unlike signs needs one less: -1 by 1000
// gives 0 in C++ and -1 here.
qint64 floorDiv(qint64 value, qint64 by)
{
    const qint64 quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// Takes only the one or two ASCII digits the pattern captured. An empty view gives 0, which is how
// a missing hour, minute or second becomes zero.
int digitsValue(QStringView digits)
{
    int value = 0;
    for (const QChar c : digits)
        value = value * 10 + (c.unicode() - '0');
    return value;
}

} // namespace

DateTime DateTime::fromMicrosSinceEpoch(qint64 micros, bool utc)
{
    DateTime value;
    value.m_micros = micros;
    value.m_utc = utc;
    return value;
}

DateTime DateTime::fromQDateTime(const QDateTime &value)
{
    return fromMicrosSinceEpoch(value.toMSecsSinceEpoch() * 1000, value.timeSpec() != Qt::LocalTime);
}

std::optional<DateTime> DateTime::parse(std::string_view text, int *yearAsWritten)
{
    // The year is greedy but backtracks until month and day fit: "20240102" reads as 2024, 01, 02,
    // while "2024010203" reads as year 202401, month 02, day 03.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    if (text.size() > 64)
        return std::nullopt;
    const QString subject = json::toQString(text);
    const QRegularExpressionMatch match = pattern.match(subject);
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.capturedView(1).toInt();
    const int month = digitsValue(match.capturedView(2));
    const int day = digitsValue(match.capturedView(3));
    const int hour = digitsValue(match.capturedView(4));
    const int minute = digitsValue(match.capturedView(5));
    const int second = digitsValue(match.capturedView(6));
    // The pattern checks digit counts only. QDate refuses days such as 30 February, and also year
    // 0, which it does not have.
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    qint64 fraction = 0;
    // Missing places count as zeros: ".5" becomes 500000 and ".1234567" becomes 123456.
    if (const QStringView digits = match.capturedView(7); !digits.isEmpty()) {
        // Microseconds; finer digits are dropped.
        for (int i = 0; i < 6; ++i)
            fraction = fraction * 10 + (i < digits.size() ? digits[i].unicode() - '0' : 0);
    }
    const QTime time(hour, minute, second);
    // Group 8 holds either "Z" or a whole offset; group 9, the sign, is filled only for an offset.
    const bool utc = !match.capturedView(8).isEmpty();
    qint64 ms = 0;
    if (utc) {
        qint64 offsetMinutes = 0;
        if (!match.capturedView(9).isEmpty()) {
            const int offsetHours = digitsValue(match.capturedView(10));
            const int offsetMins = digitsValue(match.capturedView(11));
            if (offsetHours > 23 || offsetMins > 59)
                return std::nullopt;
            offsetMinutes = (offsetHours * 60 + offsetMins) * (match.capturedView(9) == u"-" ? -1 : 1);
        }
        // An offset is taken away to reach UTC: 12:00+08:00 is 480 minutes ahead and becomes
        // 04:00Z.
        ms = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch() - offsetMinutes * 60000;
    } else {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        ms = local.toMSecsSinceEpoch();
    }
    // Years the text allows reach beyond what 64 bits of microseconds hold (about 292,277 years either way).
    const __int128 micros = __int128(ms) * 1000 + fraction;
    if (micros > std::numeric_limits<qint64>::max() || micros < std::numeric_limits<qint64>::min())
        return std::nullopt;
    // Written only on success. It can differ from the UTC year: 2024-01-01T00:00+08:00 falls in
    // 2023 UTC but gives 2024.
    if (yearAsWritten != nullptr)
        *yearAsWritten = year;
    return fromMicrosSinceEpoch(qint64(micros), utc);
}

void DateTime::holdLocalZone()
{
    static constexpr char systemZone[] = "/etc/localtime";
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QString::fromLatin1(systemZone)))
        return;
    // The leading colon marks the rest as a file to read the zone from. The variable must be set
    // before tzset, which reads it.
    qputenv("TZ", QByteArray(":") + systemZone);
    tzset();
}

DateTime DateTime::localMillennium()
{
    return fromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime));
}

// For a count of -1 the division gives ms 0 and micros -1, which become -1 and 999, printed as
// 1969-12-31T23:59:59.999999Z.
std::string DateTime::toIsoString() const
{
    // Rounded down without multiplying back, which would leave 64 bits at the extremes.
    qint64 ms = m_micros / 1000;
    int micros = int(m_micros % 1000);
    if (micros < 0) {
        --ms;
        micros += 1000;
    }
    const QDateTime at = m_utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                               : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate date = at.date();
    const QTime time = at.time();
    char year[16];
    const int y = date.year();
    if (y >= 0 && y <= 9999)
        std::snprintf(year, sizeof year, "%04d", y);
    else if (y < 0 && y >= -9999)
        std::snprintf(year, sizeof year, "-%04d", -y);
    else
        std::snprintf(year, sizeof year, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
    char text[64];
    int length = std::snprintf(text, sizeof text, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, date.month(), date.day(),
                               time.hour(), time.minute(), time.second(), time.msec());
    if (micros != 0)
        length += std::snprintf(text + length, sizeof text - std::size_t(length), "%03d", micros);
    std::string result(text, std::size_t(length));
    if (m_utc)
        result += 'Z';
    return result;
}

QDateTime DateTime::toQDateTime() const
{
    const qint64 ms = floorDiv(m_micros, 1000);
    return m_utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()) : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}
