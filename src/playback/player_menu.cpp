/*
 * Computes what the player menu shows and saves the choices made in it. The rules work on plain
 * values; the model reads preferences and plan from the screen at each getter call and keeps no
 * copy, so changed() is enough to refresh the view. A choice copies the current preferences,
 * changes one value and hands them to run(), which stays busy until the save ends and turns a
 * failure into an error text.
 */
#include "playback/player_menu.h"

#include "core/async.h"
#include "core/json.h"
#include "playback/player_screen.h"

#include <QVariantMap>

#include <algorithm>

namespace PlayerMenuRules {

namespace {
constexpr qreal kInset = 12;
} // namespace

QRectF frame(QSizeF screen)
{
    const qreal width = screen.width();
    const qreal height = screen.height();
    // A screen of 1000 x 600 gives min(600, 440, 976) = 440 wide and 576 high, at x 548 and y 12.
    // The outer max keeps tiny screens from giving negative sizes.
    if (width > height) {
        const qreal w = std::max(qreal(0), std::min({0.6 * width, qreal(440), width - 2 * kInset}));
        return {width - kInset - w, kInset, w, std::max(qreal(0), height - 2 * kInset)};
    }
    // A square screen comes here too. 400 x 800 gives 376 wide and 576 high, at x 12 and y 212.
    const qreal w = std::max(qreal(0), std::min(qreal(600), width - 2 * kInset));
    const qreal h = std::max(qreal(0), std::min(0.72 * height, height - 2 * kInset));
    return {(width - w) / 2, height - kInset - h, w, h};
}

QString title(PlayerMenuSection section, int episodes)
{
    switch (section) {
    case PlayerMenuSection::Episodes:
        return QStringLiteral("选集 · 共 ") + QString::number(episodes) + QStringLiteral(" 集");
    case PlayerMenuSection::Speed:
        return QStringLiteral("播放倍速");
    case PlayerMenuSection::Quality:
        break;
    }
    return QStringLiteral("清晰度");
}

QString speedLabel(double speed)
{
    // Fifteen digits hide binary rounding: 1.1 stays "1.1", where seventeen would show
    // 1.1000000000000001.
    QString text = QString::number(speed, 'g', 15);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text + QLatin1Char('x');
}

QList<qint64> qualityChoices(const QList<qint64> &qualities)
{
    // Put in first, so the list is never empty: {1080, 720, 1080, -1} becomes {0, 1080, 720}.
    QList<qint64> choices{0};
    for (qint64 quality : qualities) {
        if (quality > 0 && !choices.contains(quality))
            choices << quality;
    }
    return choices;
}

QString qualityLabel(qint64 quality)
{
    return quality == 0 ? QStringLiteral("自动（优先高清）") : QString::number(quality) + QLatin1Char('P');
}

QString qualityNote(bool local, qint64 quality)
{
    // Tested first, so the plan's quality number plays no part for a local file.
    if (local)
        return QStringLiteral("本集正在播放本地原画，画质偏好用于后续在线播放。");
    if (quality < 1)
        return QStringLiteral("使用源站可用画质");
    return QStringLiteral("当前播放 ") + QString::number(quality) + QLatin1Char('P');
}

QString missingQualityNote(const QList<qint64> &choices, qint64 preferred)
{
    // Choices from qualityChoices() contain 0, so the automatic preference never gets a note; 1080
    // against {0, 720} does.
    if (choices.contains(preferred))
        return {};
    return QStringLiteral("已保存 ") + QString::number(preferred) + QStringLiteral("P 偏好，本集暂无此画质。");
}

QString saveFailure()
{
    return QStringLiteral("未能保存设置，请检查存储空间后重试。");
}

} // namespace PlayerMenuRules

PlayerMenuModel::PlayerMenuModel(QObject *parent) : QObject(parent) {}

void PlayerMenuModel::setScreen(PlayerScreen *screen)
{
    if (m_screen == screen)
        return;
    // The old screen's connection goes first, or its changes would still refresh this model.
    // Disconnecting an empty handle does nothing.
    disconnect(m_screenChanged);
    m_screen = screen;
    // The screen notifies for its revision, the store, the danmaku controller and the preloader alike.
    if (screen)
        m_screenChanged = connect(screen, &PlayerScreen::changed, this, &PlayerMenuModel::changed);
    Q_EMIT changed();
}

void PlayerMenuModel::setSection(int section)
{
    // Clamped so that the cast gives a real section: -1 becomes Episodes and 7 becomes Quality.
    // The bounds must follow the enum.
    const auto value = PlayerMenuSection(std::clamp(section, 0, 2));
    if (m_section == value)
        return;
    m_section = value;
    Q_EMIT changed();
}

QString PlayerMenuModel::title() const
{
    return PlayerMenuRules::title(m_section, m_screen ? int(m_screen->parameters().detail.episodes.size()) : 0);
}

QVariantList PlayerMenuModel::speeds() const
{
    const double current = m_screen ? m_screen->preferences().speed : 1.0;
    QVariantList chips;
    for (double speed : PlaybackPreferences::speeds()) {
        const QString label = PlayerMenuRules::speedLabel(speed);
        // The key is the label without its "x", as in "menu-speed-0.75". The fuzzy comparison lets
        // a speed with a tiny rounding difference still select its chip.
        chips << QVariantMap{{QStringLiteral("value"), speed},
                             {QStringLiteral("label"), label},
                             {QStringLiteral("key"), QStringLiteral("menu-speed-") + label.chopped(1)},
                             {QStringLiteral("selected"), qFuzzyCompare(speed, current)}};
    }
    return chips;
}

QList<qint64> PlayerMenuModel::planQualities() const
{
    // Without a plan the list is empty, which leaves the automatic choice as the only chip.
    if (!m_screen || !m_screen->plan())
        return {};
    return m_screen->plan()->qualities;
}

QVariantList PlayerMenuModel::qualities() const
{
    const qint64 preferred = m_screen ? m_screen->preferences().quality : 0;
    QVariantList chips;
    // If the preferred quality is not among the choices, no chip is selected and
    // missingQualityNote() explains why.
    for (qint64 quality : PlayerMenuRules::qualityChoices(planQualities())) {
        chips << QVariantMap{{QStringLiteral("value"), quality},
                             {QStringLiteral("label"), PlayerMenuRules::qualityLabel(quality)},
                             {QStringLiteral("key"), QStringLiteral("menu-quality-") + QString::number(quality)},
                             {QStringLiteral("selected"), quality == preferred}};
    }
    return chips;
}

QString PlayerMenuModel::qualityNote() const
{
    const bool hasPlan = m_screen && m_screen->plan();
    return PlayerMenuRules::qualityNote(hasPlan && m_screen->plan()->local, hasPlan ? m_screen->plan()->quality : 0);
}

QString PlayerMenuModel::missingQualityNote() const
{
    return PlayerMenuRules::missingQualityNote(PlayerMenuRules::qualityChoices(planQualities()),
                                               m_screen ? m_screen->preferences().quality : 0);
}

void PlayerMenuModel::chooseSpeed(double speed)
{
    // Checked before the screen is read for its preferences; run() checks again because it can
    // also be called directly.
    if (!m_screen || m_busy)
        return;
    PlaybackPreferences preferences = m_screen->preferences();
    preferences.speed = speed;
    fireAndForget(run(preferences));
}

void PlayerMenuModel::chooseQuality(int quality)
{
    if (!m_screen || m_busy)
        return;
    PlaybackPreferences preferences = m_screen->preferences();
    preferences.quality = quality;
    fireAndForget(run(preferences));
}

void PlayerMenuModel::chooseEnhancement(const QString &mode, const QString &content)
{
    if (!m_screen || m_busy)
        return;
    PlaybackPreferences preferences = m_screen->preferences();
    // Both names go through fromJson(), which decides what an unknown one becomes.
    preferences.enhancement = VideoEnhancementPreferences::fromJson(
        Json{{"mode", mode.toStdString()}, {"content", content.toStdString()}});
    fireAndForget(run(preferences));
}

// Takes the preferences by value, because the coroutine can outlive the caller's local copy.
QCoro::Task<> PlayerMenuModel::run(PlaybackPreferences preferences)
{
    if (m_busy || !m_screen)
        co_return;
    QPointer<PlayerMenuModel> self(this);
    QPointer<PlayerScreen> screen = m_screen;
    // Set before the wait, so a choice made during a save is dropped, not queued.
    m_busy = true;
    m_error.clear();
    Q_EMIT changed();
    bool failed = false;
    try {
        co_await screen->setPreferences(preferences);
    } catch (...) {
        // Only a local is touched here, since the model and its m_error may be gone by now.
        failed = true;
    }
    // The menu may have closed meanwhile.
    if (!self)
        co_return;
    if (failed)
        m_error = PlayerMenuRules::saveFailure();
    m_busy = false;
    Q_EMIT changed();
}
