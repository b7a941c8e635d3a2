#pragma once

#include <QString>
#include <QtGlobal>

// What the player page shows around the video, as pure functions of what the page knows.
namespace PlayerPageLayout {

// The page body outside full screen: a row of the video and the episode panel `panelWidth` wide, or a column of
// the video `videoHeight` tall over the panel.
struct Body {
    bool row = true;
    qreal panelWidth = 0;
    qreal videoHeight = 0;

    friend bool operator==(const Body &, const Body &) = default;
};

inline constexpr qreal kWidePanel = 312;
inline constexpr qreal kNarrowPanel = 210;

// `aspectRatio` is the picture's width over its height.
[[nodiscard]] Body body(qreal width, qreal height, double aspectRatio);

// Television mode is always full screen.
[[nodiscard]] bool showFullscreen(bool television, bool fullscreen);

// "本地原画" for a local plan, "<quality>P" for a preferred quality, else "自动".
[[nodiscard]] QString qualityLabel(bool localPlan, qint64 preferredQuality);

// The controls' title: the drama, the episode, then whether it is local, a VIP preview or a second route.
[[nodiscard]] QString titleLine(const QString &dramaTitle, qint64 episodeNumber, bool localPlan, bool vip,
                                qint64 routeIndex);

// Back in desktop full screen leaves full screen; everywhere else it leaves the page.
enum class Back { Leave, LeaveFullscreen };
[[nodiscard]] Back back(bool television, bool fullscreen);

// The page hands keys to the interactions only in desktop mode, with no panel open, while the player surface
// holds the primary focus and the page is the current one.
[[nodiscard]] bool routesKeys(bool television, bool panelOpen, bool primaryFocus, bool current);

// The failure panel's action and the control beside it.
enum class FailureExtra { None, Online, Diagnostics };
struct Failure {
    QString action;
    FailureExtra extra = FailureExtra::None;
};
[[nodiscard]] Failure failure(bool localFailure, bool allowOnline, bool local, bool localFileRepository);

} // namespace PlayerPageLayout
