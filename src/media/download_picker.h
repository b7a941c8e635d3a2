#pragma once

#include "core/download_selection.h"
#include "core/drama.h"
#include "store/download_preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The choice of episodes and quality to download of one drama, at most 500 at once. It starts from the user's
// preferences (the first 500 episodes that may be chosen, VIP ones only when the preferences include them) and
// keeps its choices while open; nothing is stored. Without a submit handler a submission closes the page with the
// DownloadSelection; with one it hands the selection over and stays open, empty, for the next.
class DownloadPicker : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DownloadPickerController)

    // The DramaDetail.
    Q_PROPERTY(QVariant detail READ detailValue WRITE setDetailValue NOTIFY changed)
    // The DownloadPreferences of the active user.
    Q_PROPERTY(QVariant preferences READ preferencesValue WRITE setPreferencesValue NOTIFY changed)
    // The episode numbers chosen, as the episode grid marks them.
    Q_PROPERTY(QVariantList selected READ selectedList NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(int quality READ quality WRITE setQuality NOTIFY changed)
    Q_PROPERTY(QVariantList qualities READ qualities CONSTANT)
    Q_PROPERTY(int qualityIndex READ qualityIndex NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool vipSelected READ vipSelected NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)

public:
    static constexpr int kLimit = DownloadSelection::kInitialLimit;
    using SubmitHandler = std::function<QCoro::Task<>(DownloadSelection)>;

    explicit DownloadPicker(QObject *parent = nullptr);

    [[nodiscard]] const DramaDetail &detail() const { return m_detail; }
    void setDetail(DramaDetail detail);
    void setPreferences(const DownloadPreferences &preferences);
    // When set, a submission goes to `handler` and the picker stays open.
    void setSubmitHandler(SubmitHandler handler) { m_onSubmit = std::move(handler); }

    [[nodiscard]] int count() const { return int(m_selected.size()); }
    [[nodiscard]] bool isSelected(qint64 number) const { return m_selected.contains(number); }
    [[nodiscard]] int quality() const { return m_quality; }
    // 0, 1080, 720 or 480; anything else counts as 0.
    void setQuality(int quality);
    [[nodiscard]] static QVariantList qualities();
    [[nodiscard]] int qualityIndex() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool vipSelected() const;
    [[nodiscard]] bool canSubmit() const { return !m_selected.isEmpty() && !m_busy; }
    // The chosen episodes in the detail's order, at the chosen quality.
    [[nodiscard]] DownloadSelection selection() const;

    // The episode at `index` of the detail: chosen, or no longer chosen.
    Q_INVOKABLE void toggle(int index);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void selectNonVip();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void submit();
    // The same, for callers that wait for the handler.
    QCoro::Task<> submitted();

Q_SIGNALS:
    void changed();

private:
    void select(const QList<Episode> &episodes);
    void restart();
    [[nodiscard]] QVariant detailValue() const { return QVariant::fromValue(m_detail); }
    void setDetailValue(const QVariant &value);
    [[nodiscard]] QVariant preferencesValue() const { return QVariant::fromValue(m_preferences); }
    void setPreferencesValue(const QVariant &value);
    [[nodiscard]] QVariantList selectedList() const;

    DramaDetail m_detail;
    DownloadPreferences m_preferences;
    SubmitHandler m_onSubmit;
    QSet<qint64> m_selected;
    int m_quality = 0;
    bool m_busy = false;
};
