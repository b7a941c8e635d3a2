#pragma once

#include "core/completion.h"
#include "playback/enhancement/video_enhancement_mpv.h"
#include "playback/engine/video_output_size.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

// A libmpv core as a property map: sets, shader lists and commands change it and are logged as lines
// ("set scale=spline36", "shaders a.glsl b.glsl", "vf add ..."). A "vo-passes" read off the UI thread can be
// held until the test releases it.
class FakeEnhancementAccess final : public VideoEnhancementAccess
{
public:
    struct Core {
        QVariantMap properties;
        QStringList calls;
        bool holdPasses = false;
        QList<Completion<void>> heldPasses;
        // The next this many sets fail as libmpv refusing them.
        int failSets = 0;
        bool closed = false;
    };

    explicit FakeEnhancementAccess(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

    QCoro::Task<> initialize() override { co_return; }
    void close() override { m_core->closed = true; }
    QVariant read(const QString &name) const override { return m_core->properties.value(name); }
    QCoro::Task<QVariant> readOffThread(QString name) const override
    {
        const std::shared_ptr<Core> core = m_core;
        if (core->holdPasses) {
            const Completion<void> held;
            core->heldPasses << held;
            co_await held;
        }
        co_return core->properties.value(name);
    }
    QCoro::Task<QVariantList> readAllOffThread(QStringList names) const override
    {
        const std::shared_ptr<Core> core = m_core;
        if (core->holdPasses && names.contains(QStringLiteral("vo-passes"))) {
            const Completion<void> held;
            core->heldPasses << held;
            co_await held;
        }
        QVariantList values;
        for (const QString &name : names)
            values << core->properties.value(name);
        co_return values;
    }
    void set(const QString &name, const QString &value) override
    {
        if (m_core->failSets > 0) {
            --m_core->failSets;
            throw VideoEnhancementFailure(name, -1);
        }
        m_core->calls << QStringLiteral("set %1=%2").arg(name, value);
        m_core->properties.insert(name, value);
    }
    void setStrings(const QStringList &values) override
    {
        m_core->calls << (QStringList{QStringLiteral("shaders")} + values).join(u' ');
        // libmpv answers node lists, never string lists.
        QVariantList list;
        for (const QString &value : values)
            list << value;
        m_core->properties.insert(QStringLiteral("glsl-shaders"), list);
    }
    void command(const QStringList &arguments) override
    {
        m_core->calls << arguments.join(u' ');
        QVariantList filters = m_core->properties.value(QStringLiteral("vf")).toList();
        if (arguments.value(1) == u"add") {
            filters << QVariantMap{{QStringLiteral("label"), arguments.value(2).section(u':', 0, 0).mid(1)},
                                   {QStringLiteral("name"), QStringLiteral("d3d11vpp")}};
        } else if (arguments.value(1) == u"remove") {
            filters.removeIf([&](const QVariant &filter) {
                return u'@' + filter.toMap().value(QStringLiteral("label")).toString() == arguments.value(2);
            });
        }
        m_core->properties.insert(QStringLiteral("vf"), filters);
    }

private:
    std::shared_ptr<Core> m_core;
};

// Renders at whatever size it is asked, unless told to render at another; it keeps the requests. Ready at once,
// or once `ready` is resolved while `holdReady` is set (a page before its first frame).
class FakeVideoOutput : public QObject, public VideoOutputSurface
{
public:
    QObject *surfaceObject() override { return this; }
    QCoro::Task<> surfaceReady() override
    {
        if (holdReady) {
            const Completion<void> waiting = ready;
            co_await waiting;
        }
    }
    void setRenderSize(std::optional<QSize> size) override { asked.push_back(size); }
    std::optional<QSize> renderedSize() const override
    {
        if (rendering)
            return rendering;
        return asked.empty() ? std::nullopt : asked.back();
    }

    std::vector<std::optional<QSize>> asked;
    std::optional<QSize> rendering;
    bool holdReady = false;
    Completion<void> ready;
};
