// One instance of the application per process, built as start-up builds it (the preferences file of its data
// folder, the store, the native repository over the demo core beside it, the LAN controller), on a manual clock,
// driven by JSON lines on standard input; each reply is one JSON line on standard output tagged with the
// command's "id". The data folder is XDG_DATA_HOME, which the caller gives each instance, so two instances never
// share a store or a LAN identity, and a restart (also after SIGKILL) finds what the last run left.
//
//   lan_instance [--window] [--kind computer|tv] [--control <json>] [--profiles <json>]
//
// --control is applied to the demo core before its first initialize (clips of 4 s unless it says otherwise);
// --profiles [{"name", "pin", "admin"}] are made at the first start only (the administrator, who must have a PIN
// before any other user is made, is the one a first start has). --window shows the root view on $DISPLAY.

#include "app/app_bootstrap.h"
#include "app/app_device.h"
#include "app/savrin_app.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/failures.h"
#include "core/native_repository.h"
#include "data/lan/lan_sync_models.h"
#include "lan/lan_controller.h"
#include "media/cover_decoder.h"
#include "playback/engine/media_engine.h"
#include "playback/playback_launch_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/quick_items.h"
#include "ui/quick_setup.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

struct Instance {
    ManualClock clock;
    std::unique_ptr<AppBootstrap> bootstrap;
    std::unique_ptr<SavrinApp> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QList<Drama> dramas;
    bool quitting = false;
};

Instance *g_instance = nullptr;

void writeLine(const Json &line)
{
    const std::string text = json::dump(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Json ok(const Json &id, Json data)
{
    return Json{{"id", id}, {"ok", true}, {"data", std::move(data)}};
}

Json failed(const Json &id, const QString &error)
{
    return Json{{"id", id}, {"ok", false}, {"error", json::toStd(error)}};
}

QString textOf(const Json &command, const char *key)
{
    const Json *value = json::find(command, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// The drama named by "drama": an index into the first catalogue page or a drama id.
std::optional<Drama> dramaOf(const Json &command)
{
    const Json *value = json::find(command, "drama");
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_integer()) {
        const qsizetype index = value->get<qsizetype>();
        if (index >= 0 && index < g_instance->dramas.size())
            return g_instance->dramas.at(index);
        return std::nullopt;
    }
    const QString id = textOf(command, "drama");
    for (const Drama &drama : g_instance->dramas)
        if (drama.id == id)
            return drama;
    return std::nullopt;
}

// A profile named by id or by name.
std::optional<LocalProfile> profileOf(const LocalStore &store, const QString &name)
{
    for (const LocalProfile &profile : store.profiles())
        if (profile.id == name || profile.name == name)
            return profile;
    return std::nullopt;
}

QCoro::Task<Json> report()
{
    LocalStore *store = g_instance->bootstrap->store();
    LanController *controller = g_instance->bootstrap->lanController();
    Json profiles = Json::array();
    for (const LocalProfile &profile : store->profiles())
        profiles.push_back(Json{{"id", json::toStd(profile.id)},
                                {"name", json::toStd(profile.name)},
                                {"admin", profile.admin},
                                {"protected", profile.isProtected()}});
    Json favorites = Json::array();
    for (const Drama &drama : store->favorites())
        favorites.push_back(json::toStd(drama.id));
    Json data{{"pid", qint64(::getpid())},
              {"profiles", profiles},
              {"activeProfile", json::toStd(store->activeProfile())},
              {"locked", store->locked()},
              {"blocked", store->blocked()},
              {"syncRevision", store->syncRevision()},
              {"urgentSyncRevision", store->urgentSyncRevision()},
              {"favorites", favorites},
              {"elapsedMs", g_instance->clock.elapsedMs()},
              {"now", g_instance->clock.nowMs()},
              {"dataFolder", json::toStd(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))},
              {"controller",
               Json{{"kind", json::toStd(controller->kind())},
                    {"receiving", controller->receiving()},
                    {"released", controller->released()},
                    {"pushing", controller->pushing()},
                    {"connectedDeviceName", json::toStd(controller->connectedDeviceName())}}}};
    data["document"] = nullptr;
    data["scopeHash"] = "";
    if (!store->locked() && !store->blocked()) {
        const LanDocument document = co_await store->lanDocument();
        QSet<QString> sources;
        for (const SourceSite &site : store->sources())
            sources.insert(site.id);
        data["document"] = json::tryParse(document.text());
        data["scopeHash"] = json::toStd(document.hashFor(sources));
    }
    co_return data;
}

QCoro::Task<Json> run(Json command)
{
    const QString name = textOf(command, "cmd");
    LocalStore *store = g_instance->bootstrap->store();
    if (name == QLatin1String("report"))
        co_return co_await report();
    if (name == QLatin1String("follow") || name == QLatin1String("unfollow")) {
        const std::optional<Drama> drama = dramaOf(command);
        if (!drama)
            throw AppFailure(QStringLiteral("没有这部短剧"));
        if (store->isFavorite(drama->id) != (name == QLatin1String("follow")))
            co_await store->toggleFavorite(*drama);
        co_return Json{{"drama", json::toStd(drama->id)}, {"following", store->isFavorite(drama->id)}};
    }
    if (name == QLatin1String("progress")) {
        const std::optional<Drama> drama = dramaOf(command);
        if (!drama)
            throw AppFailure(QStringLiteral("没有这部短剧"));
        WatchEntry entry;
        entry.drama = *drama;
        entry.episode = json::find(command, "episode") ? command["episode"].get<qint64>() : 1;
        entry.position = json::find(command, "position") ? command["position"].get<double>() : 0;
        entry.duration = json::find(command, "duration") ? command["duration"].get<double>() : 0;
        entry.updatedAt = DateTime::fromQDateTime(g_instance->clock.now());
        co_await store->saveWatch(entry);
        co_return Json{{"drama", json::toStd(drama->id)}, {"syncRevision", store->syncRevision()}};
    }
    if (name == QLatin1String("switchUser")) {
        const std::optional<LocalProfile> profile = profileOf(*store, textOf(command, "profile"));
        if (!profile)
            throw AppFailure(QStringLiteral("没有这个用户"));
        co_await store->switchProfile(profile->id, textOf(command, "pin"));
        co_return Json{{"activeProfile", json::toStd(store->activeProfile())}, {"locked", store->locked()}};
    }
    if (name == QLatin1String("lock")) {
        store->lock();
        co_return Json{{"locked", store->locked()}};
    }
    if (name == QLatin1String("unlock")) {
        co_await store->switchProfile(store->activeProfile(), textOf(command, "pin"));
        co_return Json{{"locked", store->locked()}};
    }
    if (name == QLatin1String("advance")) {
        const Json *ms = json::find(command, "ms");
        if (ms == nullptr || !ms->is_number_integer() || ms->get<qint64>() < 0)
            throw AppFailure(QStringLiteral("需要毫秒数"));
        g_instance->clock.advance(ms->get<qint64>());
        co_return Json{{"elapsedMs", g_instance->clock.elapsedMs()}};
    }
    if (name == QLatin1String("control")) {
        const Json *control = json::find(command, "control");
        co_return DemoCoreControl::apply(control && control->is_object() ? *control : Json::object());
    }
    if (name == QLatin1String("core")) {
        // One request through the repository, as the application sends it, with its time-out.
        const Json *request = json::find(command, "request");
        if (request == nullptr || !request->is_object())
            throw AppFailure(QStringLiteral("需要请求"));
        co_return co_await g_instance->bootstrap->repository()->call(*request);
    }
    if (name == QLatin1String("window")) {
        // The windowed form: whether the root view shows its home screen, and a grab of it into "path".
        QQuickWindow *window = g_instance->engine && !g_instance->engine->rootObjects().isEmpty()
            ? qobject_cast<QQuickWindow *>(g_instance->engine->rootObjects().first())
            : nullptr;
        if (window == nullptr)
            throw AppFailure(QStringLiteral("没有窗口"));
        const bool home = test::findItem(window->contentItem(), QStringLiteral("homeScreen")) != nullptr;
        const QString path = textOf(command, "path");
        bool saved = false;
        if (!path.isEmpty())
            saved = window->grabWindow().save(path);
        co_return Json{{"home", home}, {"saved", saved}, {"width", window->width()}, {"height", window->height()}};
    }
    if (name == QLatin1String("quit")) {
        g_instance->quitting = true;
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        co_return Json::object();
    }
    throw AppFailure(QStringLiteral("未知指令"));
}

QCoro::Task<> handle(Json command)
{
    const Json id = json::find(command, "id") ? command["id"] : Json();
    Json reply;
    try {
        reply = ok(id, co_await run(command));
    } catch (...) {
        reply = failed(id, failureText(std::current_exception(), QStringLiteral("指令失败")));
    }
    writeLine(reply);
}

void receive(const std::string &line)
{
    Json command = json::tryParse(line);
    if (command.is_discarded() || !command.is_object() || !json::find(command, "cmd")
        || !command["cmd"].is_string()) {
        writeLine(Json{{"ok", false}, {"error", "无法读取的指令"}, {"line", json::isValidUtf8(line) ? line : ""}});
        return;
    }
    if (g_instance->quitting)
        return;
    fireAndForget(handle(std::move(command)));
}

// Lines are read on a thread of their own and handled on the UI loop; the end of input quits.
void startReading(QCoreApplication *application)
{
    std::thread([application] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(
                application, [line] { receive(line); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }).detach();
}

QCoro::Task<> seedProfiles(LocalStore *store, Json profiles)
{
    for (const Json &wanted : profiles) {
        const QString name = textOf(wanted, "name");
        const bool admin = wanted.value("admin", false);
        if (name.isEmpty() || (!admin && profileOf(*store, name)))
            continue;
        // The administrator is the one a first start has; it is renamed and given its PIN.
        std::optional<QString> id;
        if (admin) {
            for (const LocalProfile &profile : store->profiles())
                if (profile.admin)
                    id = profile.id;
            if (!id || (profileOf(*store, name) && profileOf(*store, name)->isProtected()))
                continue;
        }
        const QString text = textOf(wanted, "pin");
        // Built before the co_await: a temporary inside its expression is destroyed twice by this compiler.
        const std::optional<QString> pin = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        const QStringList sources{QStringLiteral("hongguo")};
        co_await store->saveProfile(id, name, pin, sources, true);
    }
}

// Once the bootstrap is ready: the profiles of a first start, the first catalogue page, then the ready line.
QCoro::Task<> whenReady(Json profiles)
{
    LocalStore *store = g_instance->bootstrap->store();
    co_await seedProfiles(store, std::move(profiles));
    g_instance->dramas = (co_await g_instance->bootstrap->repository()->catalog(QStringLiteral("hongguo"))).items;
    writeLine(Json{{"event", "ready"},
                   {"pid", qint64(::getpid())},
                   {"dramas", g_instance->dramas.size()},
                   {"dataFolder",
                    json::toStd(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))}});
    startReading(QCoreApplication::instance());
}

QString argument(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    // Standard output carries the protocol alone.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    QuickSetup::beforeApplication();
    QGuiApplication application(argc, argv);
    QuickSetup::afterApplication(application);
    const QStringList arguments = QCoreApplication::arguments();
    const bool windowed = arguments.contains(QStringLiteral("--window"));
    const bool television = argument(arguments, QStringLiteral("--kind")) == QLatin1String("tv");
    Json control = json::tryParse(argument(arguments, QStringLiteral("--control")).toStdString());
    Json profiles = json::tryParse(argument(arguments, QStringLiteral("--profiles")).toStdString());
    if (!control.is_object())
        control = Json::object();
    if (!profiles.is_array())
        profiles = Json::array();
    if (!control.contains("clipSeconds"))
        control["clipSeconds"] = 4;

    Instance instance;
    g_instance = &instance;
    Clock::setInstance(&instance.clock);
    try {
        (void)DemoCoreControl::apply(control);
    } catch (const std::exception &error) {
        writeLine(Json{{"event", "failed"}, {"error", error.what()}});
        return 1;
    }
    CoverDecoder::install();
    if (windowed) {
        MediaEngine::initialize();
        DirectPlaybackLauncher::install();
    }

    AppDevice device = AppDevice::desktop();
    device.television = television;
    // The kind is the caller's, never what this machine looks like.
    instance.bootstrap = std::make_unique<AppBootstrap>(
        device, AppBootstrap::PreferencesOpener(),
        [](AppDevice fallback) -> QCoro::Task<AppDevice> { co_return fallback; });
    if (windowed) {
        instance.app = std::make_unique<SavrinApp>(instance.bootstrap.get());
        instance.engine = std::make_unique<QQmlApplicationEngine>();
        QuickSetup::prepareEngine(*instance.engine);
        instance.engine->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(instance.app.get())}});
        instance.engine->load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
    }
    bool started = false;
    const auto check = [&instance, &started, profiles] {
        if (started)
            return;
        if (instance.bootstrap->state() == AppBootstrap::State::Failed) {
            writeLine(Json{{"event", "failed"}, {"error", json::toStd(instance.bootstrap->errorText())}});
            QCoreApplication::exit(1);
            started = true;
        } else if (instance.bootstrap->state() == AppBootstrap::State::Ready) {
            started = true;
            fireAndForget(whenReady(profiles), [](const std::exception_ptr &failure) {
                writeLine(Json{{"event", "failed"}, {"error", json::toStd(failureText(failure, QStringLiteral("启动失败")))}});
                QCoreApplication::exit(1);
            });
        }
    };
    QObject::connect(instance.bootstrap.get(), &AppBootstrap::changed, &application, check);
    check();
    const int code = QGuiApplication::exec();
    instance.bootstrap->shutdown();
    instance.bootstrap->finishWrites(5000);
    writeLine(Json{{"event", "stopped"}});
    instance.engine.reset();
    instance.app.reset();
    instance.bootstrap.reset();
    Clock::setInstance(nullptr);
    return code;
}
