#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

// A point in time to the microsecond, in UTC or in local time, as ISO-8601 text carries it. QDateTime stops at
// milliseconds, and a stored time must come back with the microseconds it was written with.
class DateTime
{
public:
    // The epoch, in UTC.
    DateTime() = default;

    [[nodiscard]] static DateTime fromMicrosSinceEpoch(qint64 micros, bool utc);
    // UTC for a UTC or offset time, local otherwise.
    [[nodiscard]] static DateTime fromQDateTime(const QDateTime &value);
    // An ISO-8601 date or date-time: a space may stand for "T", the time may carry a fraction of a second, "Z" or a
    // numeric offset makes it UTC and none makes it local. `yearAsWritten` receives the year in the text's own zone.
    [[nodiscard]] static std::optional<DateTime> parse(std::string_view text, int *yearAsWritten = nullptr);
    // Has the C library read the local zone once for the whole process, as a start-up step before other threads
    // run. With TZ unset it looks at /etc/localtime again on every local conversion, 25 times the conversion's
    // own cost; a zone changed while the application runs is then seen at its next start. A set TZ is kept.
    static void holdLocalZone();
    // Local 2000-01-01 00:00:00, what an unreadable saved time reads as.
    [[nodiscard]] static DateTime localMillennium();

    // Four-digit year to milliseconds, three more digits when the microseconds are not zero, "Z" for UTC.
    [[nodiscard]] std::string toIsoString() const;

    [[nodiscard]] qint64 microsSinceEpoch() const { return m_micros; }
    [[nodiscard]] bool isUtc() const { return m_utc; }
    [[nodiscard]] DateTime toLocal() const { return fromMicrosSinceEpoch(m_micros, false); }
    [[nodiscard]] DateTime toUtc() const { return fromMicrosSinceEpoch(m_micros, true); }
    // To the millisecond, for views.
    [[nodiscard]] QDateTime toQDateTime() const;

    friend bool operator==(const DateTime &, const DateTime &) = default;
    friend auto operator<=>(const DateTime &, const DateTime &) = default;

private:
    qint64 m_micros = 0;
    bool m_utc = true;
};
