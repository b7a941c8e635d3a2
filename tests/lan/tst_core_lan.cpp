// The demo core's LAN transport between two cores, each alone in a core_host: on loopback, and as two hosts in
// namespaces of the test's own.
#include "core/json.h"
#include "core/native_repository.h"
#include "support/core_host_process.h"
#include "support/demo_core_control.h"
#include "support/lan_net.h"
#include "support/lan_raw_peer.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

// Json values compared whatever their member order (core_host writes its own), both shown when they differ.
#define JSON_COMPARE(actual, expected)                                                                        \
    do {                                                                                                   \
        const nlohmann::json shownActual = nlohmann::json::parse(json::dump(actual));                      \
        const nlohmann::json shownExpected = nlohmann::json::parse(json::dump(expected));                  \
        QVERIFY2(shownActual == shownExpected,                                                             \
                 qPrintable(QString::fromStdString(shownActual.dump() + " != " + shownExpected.dump())));           \
    } while (false)

namespace {

constexpr const char *kStale = "设备互联会话已失效，请重新开始";
constexpr const char *kBadToken = "设备未授权，请重新配对";
constexpr const char *kBusy = "接收设备繁忙，请稍后重试";
constexpr const char *kMalformed = "设备互联数据格式无效";
constexpr const char *kReplay = "重复的设备请求已拒绝";
constexpr const char *kWrongPin = "设备身份校验失败";
constexpr const char *kConnect = "无法连接设备";
constexpr const char *kHandshake = "设备握手失败";
constexpr const char *kCancelled = "设备请求已取消";
constexpr const char *kStopped = "设备互联已停止";
constexpr const char *kPeerStopped = "对方设备已停止互联";
constexpr const char *kLost = "设备连接已断开";

bool isHex(const Json &value, std::size_t length)
{
    return value.is_string() && QRegularExpression(QStringLiteral("^[0-9a-f]{%1}$").arg(length))
                                    .match(QString::fromStdString(value.get<std::string>()))
                                    .hasMatch();
}

QString errorOf(const Json &envelope)
{
    if (!envelope.is_object())
        return QStringLiteral("<no reply>");
    if (envelope.value("ok", false))
        return QString();
    return QString::fromStdString(envelope.value("error", std::string("<no error>")));
}

// `request` as text with its "lan" payload, given as kSlot, replaced by `payload` as it is.
constexpr const char *kSlot = "<payload>";
QByteArray withPayload(const Json &request, const std::string &payload)
{
    std::string text = json::dump(request);
    const std::string slot = std::string("\"") + kSlot + "\"";
    text.replace(text.find(slot), slot.size(), payload);
    return QByteArray::fromStdString(text);
}

// One core in a host process, with its session.
struct Core {
    std::unique_ptr<CoreHostProcess> host;
    QTemporaryDir folder;
    Json record;
    std::string generation;
    std::string dialAddress; // how a peer dials it
    std::string seenHost;    // where its requests come from, as a peer sees them
    int requests = 0;

    [[nodiscard]] Json arguments(const Json &payload) const
    {
        Json arguments{{"generation", generation}};
        for (const auto &[key, value] : payload.items())
            arguments[key] = value;
        return arguments;
    }
    Json post(const std::string &command, const Json &payload = Json::object())
    {
        return host->post(Json{{"action", "lan"}, {"command", command}, {"lan", arguments(payload)}});
    }
    Json lan(const std::string &command, const Json &payload = Json::object())
    {
        return host->await(post(command, payload)).value("reply", Json());
    }
    std::string nextId() { return "r" + std::to_string(++requests); }
};

// Two or three cores: on loopback, or one a namespace host of `net`.
class Cores
{
public:
    explicit Cores(LanNet *net) : m_net(net) {}

    Core &add(const Json &lanControl = Json())
    {
        const int index = int(m_cores.size());
        auto core = std::make_unique<Core>();
        core->host = std::make_unique<CoreHostProcess>([this, index](QProcess &process) {
            if (m_net != nullptr)
                m_net->prepare(process, index);
        });
        if (!core->host->waitReady())
            qFatal("core_host did not start");
        const Json control = lanControl.is_null()
            ? (m_net != nullptr ? Json::object() : Json{{"loopback", true}, {"port", 0}})
            : lanControl;
        core->host->control(Json{{"noMedia", true}, {"lan", control}});
        const Json init = core->host->request(
            Json{{"action", "initialize"}, {"directory", json::toStd(core->folder.path())}});
        if (init.value("ok", false) != true)
            qFatal("initialize failed");
        m_cores.push_back(std::move(core));
        Core &added = *m_cores.back();
        if (!start(added, index))
            qFatal("start failed");
        return added;
    }

    bool start(Core &core, int index, const std::string &name = "设备")
    {
        const Json reply = core.host->request(Json{{"action", "lan"}, {"command", "start"},
                                                  {"lan", {{"config", {{"name", name}, {"kind", "computer"}}}}}});
        if (reply.value("ok", false) != true)
            return false;
        core.record = reply["data"];
        core.generation = core.record["generation"].get<std::string>();
        const std::string port = std::to_string(core.record["port"].get<int>());
        const std::string host = m_net != nullptr ? m_net->host(index).ipv4.toStdString() : std::string("127.0.0.1");
        core.dialAddress = host + ":" + port;
        core.seenHost = host;
        return true;
    }
    bool restart(Core &core)
    {
        for (std::size_t i = 0; i < m_cores.size(); ++i)
            if (m_cores[i].get() == &core)
                return start(core, int(i));
        return false;
    }

private:
    LanNet *m_net;
    std::vector<std::unique_ptr<Core>> m_cores;
};

Json requestTo(Core &from, const Core &to, const std::string &path, const Json &token, const Json &payload,
               const std::string &requestId)
{
    Json arguments{{"deviceId", to.record["deviceId"]}, {"pin", to.record["pin"]}, {"address", to.dialAddress},
                   {"token", token},                    {"path", path},           {"payload", payload},
                   {"requestId", requestId}};
    if (token.is_null())
        arguments.erase("token");
    return from.post("request", arguments);
}

// The next event `core` polls; null when none came.
Json nextEvent(Core &core)
{
    const Json reply = core.lan("poll");
    return reply.value("data", Json()).value("event", Json());
}

// `a` pairs with `b`: the token `b` issued for `a`.
std::string pair(Core &a, Core &b)
{
    const Json id = requestTo(a, b, "pair", Json(), Json{{"hello", "你好"}}, a.nextId());
    const Json event = nextEvent(b);
    const Json allowed = b.lan("allow", Json{{"deviceId", event["peerId"]}, {"pin", event["pin"]}});
    const std::string token = allowed["data"]["token"].get<std::string>();
    b.lan("respond", Json{{"eventId", event["id"]}, {"payload", {{"token", token}}}, {"error", ""}});
    const Json reply = a.host->await(id)["reply"];
    return reply["data"]["token"].get<std::string>();
}

// A "status" request from `a` with `token` arrives as `b`'s next event, and its answer comes back.
bool goodRequestPasses(Core &a, Core &b, const std::string &token)
{
    const std::string requestId = a.nextId();
    const Json id = requestTo(a, b, "status", token, Json{{"good", requestId}}, requestId);
    const Json event = nextEvent(b);
    if (!event.is_object() || event["path"] != "status" || event["payload"] != Json{{"good", requestId}}) {
        qWarning() << "unexpected event" << json::dump(event).c_str();
        return false;
    }
    b.lan("respond", Json{{"eventId", event["id"]}, {"payload", {{"answer", requestId}}}, {"error", ""}});
    const Json reply = a.host->await(id)["reply"];
    return reply.value("ok", false) == true && reply["data"] == Json{{"answer", requestId}};
}

} // namespace

// The net of a row, or the row is skipped with the reason.
#define LAN_NET(twoHosts)                                                   \
    LanNet *net = netFor(twoHosts);                                        \
    if ((twoHosts) && net == nullptr)                                      \
        QSKIP(qPrintable(QStringLiteral("no namespaces: ") + m_netError));

class TestCoreLan : public QObject
{
    Q_OBJECT

    std::unique_ptr<LanNet> m_net;
    QString m_netError;

    // The net for a row: none on loopback; the two hosts, made once, else the row is skipped.
    LanNet *netFor(bool twoHosts)
    {
        if (!twoHosts)
            return nullptr;
        if (!m_net && m_netError.isEmpty()) {
            if (const auto why = LanNet::unavailable()) {
                m_netError = *why;
            } else {
                m_net = std::make_unique<LanNet>();
                if (!m_net->start(LanNet::Form::TwoHosts)) {
                    m_netError = m_net->error();
                    m_net.reset();
                }
            }
        }
        return m_net.get();
    }

    void modes()
    {
        QTest::addColumn<bool>("twoHosts");
        QTest::newRow("loopback") << false;
        QTest::newRow("two hosts") << true;
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        if (m_net)
            m_net->stop();
    }

    // The identity: a device id and the pin of a key the listener proves, kept across runs, the key encrypted and
    // owner-only; a loopback session lists only the loopback addresses.
    void identity()
    {
        QTemporaryDir folder;
        Json first;
        for (int run = 0; run < 2; ++run) {
            CoreHostProcess host;
            QVERIFY(host.waitReady());
            host.control(Json{{"noMedia", true}, {"lan", {{"loopback", true}, {"port", 0}}}});
            QVERIFY(host.request(Json{{"action", "initialize"}, {"directory", json::toStd(folder.path())}})["ok"] == true);
            const Json reply = host.request(Json{{"action", "lan"}, {"command", "start"},
                                                 {"lan", {{"config", {{"name", "客厅"}, {"kind", "tv"}}}}}});
            QVERIFY2(reply.value("ok", false) == true, qPrintable(errorOf(reply)));
            const Json record = reply["data"];
            QVERIFY(isHex(record["deviceId"], 32));
            QVERIFY(isHex(record["pin"], 64));
            QVERIFY(record["generation"].is_string() && !record["generation"].get<std::string>().empty());
            JSON_COMPARE(record["name"], Json("客厅"));
            JSON_COMPARE(record["kind"], Json("tv"));
            JSON_COMPARE(record["protocol"], Json(1));
            const int port = record["port"].get<int>();
            QVERIFY(port > 0);
            JSON_COMPARE(record["addresses"], (Json{"127.0.0.1:" + std::to_string(port), "[::1]:" + std::to_string(port)}));

            LanRawPeer peer;
            QVERIFY(peer.connect(port));
            JSON_COMPARE(Json(peer.peerPin()), record["pin"]);
            JSON_COMPARE(Json(peer.peerSubject()), record["deviceId"]);
            if (run == 0) {
                first = record;
            } else {
                JSON_COMPARE(record["deviceId"], first["deviceId"]);
                JSON_COMPARE(record["pin"], first["pin"]);
                QVERIFY(record["generation"] != first["generation"]);
            }
        }
        const QString identity = folder.filePath(QStringLiteral("savrin-demo/lan-identity.json"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(identity).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        QFile file(identity);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("BEGIN ENCRYPTED PRIVATE KEY"));
        QVERIFY(!text.contains("BEGIN PRIVATE KEY"));
    }

    void endToEnd_data() { modes(); }
    // A's pair reaches B with A's proven pin and host; B's token lets A's status through; replies and errors come
    // back as sent; two tokens issued at once both stay good.
    void endToEnd()
    {
        QFETCH(bool, twoHosts);
        LAN_NET(twoHosts)
        Cores cores(net);
        Core &a = cores.add();
        Core &b = cores.add();
        if (twoHosts) {
            JSON_COMPARE(b.record["port"], Json(53120));
            JSON_COMPARE(b.record["addresses"], Json::array()); // only link-local addresses there
        }

        const Json pairId = requestTo(a, b, "pair", Json(), Json{{"name", "书房"}, {"n", 12.5}}, "p1");
        const Json event = nextEvent(b);
        QVERIFY(event.is_object());
        JSON_COMPARE(event["path"], Json("pair"));
        JSON_COMPARE(event["peerId"], a.record["deviceId"]);
        JSON_COMPARE(event["pin"], a.record["pin"]);
        JSON_COMPARE(event["host"], Json(a.seenHost));
        JSON_COMPARE(event["payload"], (Json{{"name", "书房"}, {"n", 12.5}}));
        const Json allowed = b.lan("allow", Json{{"deviceId", event["peerId"]}, {"pin", event["pin"]}});
        QVERIFY(isHex(allowed["data"]["token"], 64));
        const std::string token = allowed["data"]["token"].get<std::string>();
        QVERIFY(b.lan("respond", Json{{"eventId", event["id"]}, {"payload", {{"token", token}, {"名", "客厅"}}}, {"error", ""}})["ok"] == true);
        const Json paired = a.host->await(pairId)["reply"];
        QVERIFY2(paired.value("ok", false) == true, qPrintable(errorOf(paired)));
        JSON_COMPARE(paired["data"], (Json{{"token", token}, {"名", "客厅"}}));

        QVERIFY(goodRequestPasses(a, b, token));
        // An error passes unchanged.
        const Json failing = requestTo(a, b, "status", token, Json::object(), "s-err");
        const Json statusEvent = nextEvent(b);
        JSON_COMPARE(statusEvent["path"], Json("status"));
        b.lan("respond", Json{{"eventId", statusEvent["id"]}, {"payload", Json::object()}, {"error", "对方正在同步 · 请稍候"}});
        QCOMPARE(errorOf(a.host->await(failing)["reply"]), QStringLiteral("对方正在同步 · 请稍候"));

        // Crossing "allow"s: both devices reconnecting at once each issue twice; every token given stays good.
        const Json allowAtA1 = a.post("allow", Json{{"deviceId", b.record["deviceId"]}, {"pin", b.record["pin"]}});
        const Json allowAtB1 = b.post("allow", Json{{"deviceId", a.record["deviceId"]}, {"pin", a.record["pin"]}});
        const Json allowAtA2 = a.post("allow", Json{{"deviceId", b.record["deviceId"]}, {"pin", b.record["pin"]}});
        const Json allowAtB2 = b.post("allow", Json{{"deviceId", a.record["deviceId"]}, {"pin", a.record["pin"]}});
        const std::string fromB1 = b.host->await(allowAtB1)["reply"]["data"]["token"];
        const std::string fromB2 = b.host->await(allowAtB2)["reply"]["data"]["token"];
        const std::string fromA1 = a.host->await(allowAtA1)["reply"]["data"]["token"];
        const std::string fromA2 = a.host->await(allowAtA2)["reply"]["data"]["token"];
        QVERIFY(fromB1 != fromB2);
        for (const std::string &given : {token, fromB1, fromB2})
            QVERIFY(goodRequestPasses(a, b, given));
        for (const std::string &given : {fromA1, fromA2})
            QVERIFY(goodRequestPasses(b, a, given));
    }

    // A link-local IPv6 sender's host carries its zone, so that it can be dialled back.
    void linkLocalHostCarriesZone()
    {
        LAN_NET(true)
        Cores cores(net);
        Core &a = cores.add();
        Core &b = cores.add();
        QByteArray output;
        QString address;
        QVERIFY(QTest::qWaitFor(
            [&] {
                net->run(1, QStringLiteral("ip"), {"-6", "-o", "addr", "show", "dev", net->host(1).link, "scope", "link"}, &output);
                const auto match = QRegularExpression(QStringLiteral("inet6 (fe80::[0-9a-f:]+)/64 scope link\\s*(\\S*)"))
                                       .match(QString::fromUtf8(output));
                if (!match.hasMatch() || output.contains("tentative"))
                    return false;
                address = match.captured(1);
                return true;
            },
            20000));
        b.dialAddress = "[" + address.toStdString() + "%" + net->host(0).link.toStdString() + "]:"
            + std::to_string(b.record["port"].get<int>());
        const Json id = requestTo(a, b, "pair", Json(), Json::object(), "z1");
        const Json event = nextEvent(b);
        QVERIFY2(event.is_object(), qPrintable(errorOf(a.host->await(id, 1)["reply"])));
        const QString host = QString::fromStdString(event["host"].get<std::string>());
        QVERIFY2(host.startsWith(QStringLiteral("fe80:")) && host.endsWith(QLatin1Char('%') + net->host(1).link),
                 qPrintable(host));
        // The answer goes back over the same link-local link.
        QVERIFY(b.lan("respond", Json{{"eventId", event["id"]}, {"payload", Json::object()}, {"error", ""}})["ok"] == true);
        QVERIFY(a.host->await(id)["reply"].value("ok", false) == true);
    }

    void payloadBytes_data() { modes(); }
    // Payloads cross byte for byte both ways: a lone surrogate escape, 12.0 beside 12, raw Chinese, 600 KB.
    void payloadBytes()
    {
        QFETCH(bool, twoHosts);
        LAN_NET(twoHosts)
        Cores cores(net);
        Core &a = cores.add();
        Core &b = cores.add();
        const std::string token = pair(a, b);
        // Written as a peer's own encoder might: none of it survives a decode and re-encode as it was.
        const std::string payload = "{\"lone\":\"\\ud800\",\"float\":12.0,\"int\":12,\"e\":1E2,"
                                    "\"text\":\"短剧 \\u4e2d\",\"big\":\""
            + std::string(600 * 1024, 'x') + "\"}";
        const Json request{{"action", "lan"}, {"command", "request"},
                           {"lan", a.arguments(Json{{"deviceId", b.record["deviceId"]}, {"pin", b.record["pin"]},
                                                    {"address", b.dialAddress}, {"token", token},
                                                    {"path", "sync/chunk"}, {"payload", kSlot},
                                                    {"requestId", "bytes-1"}})}};
        const Json requestId = a.host->postRaw(withPayload(request, payload));

        const QByteArray polled = b.host->raw(QByteArray::fromStdString(json::dump(
            Json{{"action", "lan"}, {"command", "poll"}, {"lan", b.arguments(Json::object())}})));
        const qsizetype at = polled.indexOf("\"payload\":");
        QVERIFY2(at > 0, polled.left(300).constData());
        QCOMPARE(polled.mid(at + 10, qsizetype(payload.size())), QByteArray::fromStdString(payload));
        const auto eventId = QRegularExpression(QStringLiteral("\"id\":\"([0-9a-f]+)\"")).match(QString::fromUtf8(polled.left(200)));
        QVERIFY(eventId.hasMatch());

        const Json respond{{"action", "lan"}, {"command", "respond"},
                           {"lan", b.arguments(Json{{"eventId", eventId.captured(1).toStdString()}, {"payload", kSlot},
                                                    {"error", ""}})}};
        QCOMPARE(b.host->raw(withPayload(respond, payload)), QByteArray("{\"ok\":true,\"data\":{}}"));
        const Json line = a.host->await(requestId);
        QCOMPARE(QByteArray::fromStdString(line.value("raw", std::string())),
                 QByteArray::fromStdString("{\"ok\":true,\"data\":" + payload + "}"));
    }

    // The same bytes cross the application's own door: this process's core, reached through
    // NativeRepository::lan, sends a pair whose payload B polls as written and gets B's answer back as written.
    void payloadBytesThroughTheRepository()
    {
        QTemporaryDir folder;
        (void)DemoCoreControl::apply(Json{{"noMedia", true}, {"lan", {{"loopback", true}, {"port", 0}}}});
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", json::toStd(folder.path())}});
        NativeRepository repository;
        const Json own = json::tryParse(
            test::wait(repository.lan(QStringLiteral("start"), "{\"config\":{\"name\":\"本机\",\"kind\":\"computer\"}}")));
        QVERIFY(own.is_object() && own["generation"].is_string());
        const std::string generation = own["generation"].get<std::string>();

        Cores cores(nullptr);
        Core &b = cores.add();
        const std::string payload = "{\"lone\":\"\\udc00x\",\"float\":12.0,\"int\":12,\"text\":\"短剧 \\u4e2d\",\"big\":\""
            + std::string(600 * 1024, 'z') + "\"}";
        const std::string request = "{\"generation\":\"" + generation + "\",\"deviceId\":" + json::dump(b.record["deviceId"])
            + ",\"pin\":" + json::dump(b.record["pin"]) + ",\"address\":\"" + b.dialAddress
            + "\",\"path\":\"pair\",\"requestId\":\"own-1\",\"payload\":" + payload + "}";
        auto sent = repository.lan(QStringLiteral("request"), request);

        const QByteArray polled = b.host->raw(QByteArray::fromStdString(json::dump(
            Json{{"action", "lan"}, {"command", "poll"}, {"lan", b.arguments(Json::object())}})));
        const qsizetype at = polled.indexOf("\"payload\":");
        QVERIFY2(at > 0, polled.left(300).constData());
        QCOMPARE(polled.mid(at + 10, qsizetype(payload.size())), QByteArray::fromStdString(payload));
        const Json head = json::tryParse((polled.left(at) + "\"payload\":{}}}}").toStdString());
        JSON_COMPARE(head["data"]["event"]["pin"], own["pin"]);
        const auto eventId = QRegularExpression(QStringLiteral("\"id\":\"([0-9a-f]+)\"")).match(QString::fromUtf8(polled.left(200)));
        QVERIFY(eventId.hasMatch());
        const Json respond{{"action", "lan"}, {"command", "respond"},
                           {"lan", b.arguments(Json{{"eventId", eventId.captured(1).toStdString()}, {"payload", kSlot},
                                                    {"error", ""}})}};
        QCOMPARE(b.host->raw(withPayload(respond, payload)), QByteArray("{\"ok\":true,\"data\":{}}"));
        QCOMPARE(test::wait(std::move(sent)), payload);
        (void)test::wait(repository.lan(QStringLiteral("stop"), "{\"generation\":\"" + generation + "\"}"));
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("twoHosts");
        QTest::addColumn<QString>("row");
        for (const bool twoHosts : {false, true}) {
            const char *mode = twoHosts ? "two hosts" : "loopback";
            for (const char *row : {"no token", "another device's token", "after disconnect", "after stop",
                                    "new key under the same id", "repeated requestId"})
                QTest::addRow("%s, %s", mode, row) << twoHosts << QString::fromLatin1(row);
        }
        for (const char *row : {"not JSON", "bad UTF-8", "oversize", "truncated", "length alone", "no path",
                                "payload not an object", "33rd connection", "reply too long for a frame"})
            QTest::addRow("loopback, %s", row) << false << QString::fromLatin1(row);
    }
    // Each refusal leaves B without an event and as it was: the next good request is B's next event and passes.
    void refusals()
    {
        QFETCH(bool, twoHosts);
        QFETCH(QString, row);
        LAN_NET(twoHosts)
        Cores cores(net);
        Core &a = cores.add();
        Core &b = cores.add();
        std::string token = pair(a, b);
        QVERIFY(goodRequestPasses(a, b, token));

        const auto refusedWith = [&](const std::string &given, const char *expected) {
            const Json reply = a.host->await(requestTo(a, b, "status", given, Json{{"bad", true}}, a.nextId()))["reply"];
            QCOMPARE(errorOf(reply), QString::fromUtf8(expected));
        };
        const auto rawRefusal = [&](const std::string &bytes, bool waitForRefusal = true) {
            LanRawPeer peer;
            QVERIFY(peer.connect(b.record["port"].get<int>()));
            QVERIFY(peer.write(bytes));
            if (!waitForRefusal)
                return;
            const auto answer = peer.readFrame();
            QVERIFY(answer.has_value());
            const Json refusal = json::tryParse(*answer);
            QCOMPARE(refusal.value("error", std::string()), std::string(kMalformed));
        };
        const std::string requestBody = "{\"type\":\"request\",\"requestId\":\"raw-1\",\"path\":\"status\",\"token\":\"" + token + "\",\"payload\":";

        if (row == "no token") {
            refusedWith("", kBadToken);
        } else if (row == "another device's token") {
            const Json other = b.lan("allow", Json{{"deviceId", std::string(32, 'c')}, {"pin", std::string(64, 'd')}});
            refusedWith(other["data"]["token"].get<std::string>(), kBadToken);
        } else if (row == "after disconnect") {
            QVERIFY(b.lan("disconnect")["ok"] == true);
            refusedWith(token, kBadToken);
            token = pair(a, b);
        } else if (row == "after stop") {
            QVERIFY(b.lan("stop")["ok"] == true);
            QVERIFY(cores.restart(b));
            refusedWith(token, kBadToken);
            token = pair(a, b);
        } else if (row == "new key under the same id") {
            const Json oldPin = a.record["pin"];
            const Json oldId = a.record["deviceId"];
            a.host->control(Json{{"lan", {{"loopback", !twoHosts}, {"port", 0}, {"newKey", true}}}});
            refusedWith(token, kBadToken);
            token = pair(a, b);
            QVERIFY(cores.restart(a));
            QVERIFY(a.record["pin"] != oldPin);
            JSON_COMPARE(a.record["deviceId"], oldId);
        } else if (row == "repeated requestId") {
            const Json first = requestTo(a, b, "status", token, Json{{"once", true}}, "same-id");
            const Json event = nextEvent(b);
            b.lan("respond", Json{{"eventId", event["id"]}, {"payload", Json::object()}, {"error", ""}});
            QVERIFY(a.host->await(first)["reply"]["ok"] == true);
            const Json again = a.host->await(requestTo(a, b, "status", token, Json{{"once", true}}, "same-id"))["reply"];
            QCOMPARE(errorOf(again), QString::fromUtf8(kReplay));
        } else if (row == "not JSON") {
            rawRefusal(LanRawPeer::frame("not json at all"));
        } else if (row == "bad UTF-8") {
            rawRefusal(LanRawPeer::frame(requestBody + "{\"t\":\"\xff\xfe\"}}"));
        } else if (row == "oversize") {
            rawRefusal(LanRawPeer::frame("{", 4 * 1024 * 1024 + 1));
        } else if (row == "truncated") {
            rawRefusal(LanRawPeer::frame(requestBody, requestBody.size() + 100));
        } else if (row == "length alone") {
            // The listener answers within the frame's time and is never held up meanwhile.
            LanRawPeer peer;
            QVERIFY(peer.connect(b.record["port"].get<int>()));
            QVERIFY(peer.write(LanRawPeer::frame("", 64)));
            QVERIFY(goodRequestPasses(a, b, token));
            const auto answer = peer.readFrame();
            QVERIFY(answer.has_value());
            QCOMPARE(json::tryParse(*answer).value("error", std::string()), std::string(kMalformed));
        } else if (row == "no path") {
            rawRefusal(LanRawPeer::frame("{\"type\":\"request\",\"requestId\":\"raw-2\",\"token\":\"" + token + "\",\"payload\":{}}"));
        } else if (row == "payload not an object") {
            rawRefusal(LanRawPeer::frame(requestBody + "[1,2]}"));
        } else if (row == "reply too long for a frame") {
            // B's respond is refused and A hears so at once; their link stays up.
            const Json asked = requestTo(a, b, "status", token, Json::object(), a.nextId());
            const Json event = nextEvent(b);
            const Json answer = b.lan("respond", Json{{"eventId", event["id"]},
                                                      {"payload", {{"big", std::string(4 * 1024 * 1024, 'x')}}},
                                                      {"error", ""}});
            QCOMPARE(errorOf(answer), QString::fromUtf8(kMalformed));
            QCOMPARE(errorOf(a.host->await(asked)["reply"]), QString::fromUtf8(kMalformed));
        } else if (row == "33rd connection") {
            // A's link is one of the 32; of 32 more sockets the last is closed at once.
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            for (int i = 0; i < 32; ++i) {
                sockets.push_back(std::make_unique<QTcpSocket>());
                sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(b.record["port"].get<int>()));
                QVERIFY(sockets.back()->waitForConnected(10000));
            }
            QTRY_VERIFY(sockets.back()->state() == QAbstractSocket::UnconnectedState);
            QVERIFY(sockets.front()->state() == QAbstractSocket::ConnectedState);
            sockets.clear();
        }
        QVERIFY(goodRequestPasses(a, b, token));
    }

    void stopEndsEverything_data() { modes(); }
    // B's stop ends its poll, its request held at A and A's request queued at B on both sides at once.
    void stopEndsEverything()
    {
        QFETCH(bool, twoHosts);
        LAN_NET(twoHosts)
        Cores cores(net);
        Core &a = cores.add();
        Core &b = cores.add();
        const std::string tokenAtB = pair(a, b);
        const std::string tokenAtA = pair(b, a);

        const Json queuedAtB = requestTo(a, b, "status", tokenAtB, Json::object(), "q1");
        const Json heldAtA = requestTo(b, a, "status", tokenAtA, Json::object(), "h1");
        const Json eventAtA = nextEvent(a);
        JSON_COMPARE(eventAtA["path"], Json("status"));
        const Json eventAtB = nextEvent(b);
        JSON_COMPARE(eventAtB["path"], Json("status"));
        // A poll that B holds while it stops.
        const Json heldPoll = b.post("poll");
        QTRY_VERIFY(b.host->control(Json::object())["lanPolls"] == Json(1));
        QElapsedTimer clock;
        clock.start();
        const Json stopped = b.lan("stop");
        QVERIFY(stopped["ok"] == true);
        const qint64 stopMs = clock.elapsed();
        QCOMPARE(errorOf(a.host->await(queuedAtB)["reply"]), QString::fromUtf8(kPeerStopped));
        QCOMPARE(errorOf(b.host->await(heldAtA)["reply"]), QString::fromUtf8(kStopped));
        JSON_COMPARE(b.host->await(heldPoll)["reply"]["data"], (Json{{"event", nullptr}}));
        const qint64 allMs = clock.elapsed();
        qInfo("stop answered in %lld ms, everything it ended in %lld ms", stopMs, allMs);
        QVERIFY(allMs < 3000); // without it they would wait 20 s and 60 s

        // The stopped generation is refused, also for respond and poll; A's own session goes on.
        QCOMPARE(errorOf(b.lan("poll")), QString::fromUtf8(kStale));
        QCOMPARE(errorOf(b.lan("respond", Json{{"eventId", eventAtB["id"]}, {"payload", Json::object()}, {"error", ""}})),
                 QString::fromUtf8(kStale));
        QVERIFY(a.lan("respond", Json{{"eventId", eventAtA["id"]}, {"payload", Json::object()}, {"error", ""}})["ok"] == true);
    }

    // Bounds: the 257th queued event and what passes 16 MiB of queued payloads are refused as busy.
    void queueBounds()
    {
        Cores cores(nullptr);
        Core &a = cores.add();
        Core &b = cores.add();
        const std::string token = pair(a, b);
        std::vector<Json> ids;
        for (int i = 0; i < 257; ++i)
            ids.push_back(requestTo(a, b, "status", token, Json{{"i", i}}, "e" + std::to_string(i)));
        const auto answered = [&] {
            std::vector<QString> errors;
            for (const Json &id : ids)
                if (const auto line = a.host->replyTo(id))
                    errors.push_back(errorOf((*line)["reply"]));
            return errors;
        };
        QVERIFY(QTest::qWaitFor([&] { return !answered().empty(); }, 60000));
        QVERIFY(answered() == std::vector<QString>{QString::fromUtf8(kBusy)});
        QCOMPARE(errorOf(b.lan("poll", Json{{"generation", "stale"}})), QString::fromUtf8(kStale));
        QCOMPARE(errorOf(b.lan("allow", Json{{"generation", Json()}})), QString::fromUtf8(kStale));
        b.lan("stop");
        QVERIFY(cores.restart(b));

        const std::string big(640 * 1024, 'y');
        const std::string token2 = pair(a, b);
        std::vector<Json> large;
        for (int i = 0; i < 27; ++i)
            large.push_back(requestTo(a, b, "sync/chunk", token2, Json{{"data", big}}, "big" + std::to_string(i)));
        // 25 of them fit.
        QVERIFY(QTest::qWaitFor([&] {
            int busy = 0;
            for (const Json &id : large)
                if (const auto line = a.host->replyTo(id); line && errorOf((*line)["reply"]) == QString::fromUtf8(kBusy))
                    ++busy;
            return busy == 2;
        }, 60000));
        // Stopping answers the queued ones.
        QVERIFY(b.lan("stop")["ok"] == true);
        for (const Json &id : large) {
            const QString error = errorOf(a.host->await(id)["reply"]);
            QVERIFY2(error == QString::fromUtf8(kBusy) || error == QString::fromUtf8(kPeerStopped), qPrintable(error));
        }
    }

    // "cancel" ends a held request; a closed port fails at once; a listener that never answers the handshake
    // fails the caller in the handshake's time; a wrong pin is refused.
    void cancelAndDialFailures()
    {
        Cores cores(nullptr);
        Core &a = cores.add();
        Core &b = cores.add();
        const std::string token = pair(a, b);
        const Json held = requestTo(a, b, "status", token, Json::object(), "held-1");
        JSON_COMPARE(nextEvent(b)["path"], Json("status"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(a.lan("cancel", Json{{"requestId", "held-1"}})["ok"] == true);
        QCOMPARE(errorOf(a.host->await(held)["reply"]), QString::fromUtf8(kCancelled));
        QVERIFY(clock.elapsed() < 5000);

        Core closed;
        closed.record = b.record;
        closed.dialAddress = "127.0.0.1:1";
        clock.restart();
        QCOMPARE(errorOf(a.host->await(requestTo(a, closed, "status", token, Json::object(), "c1"))["reply"]),
                 QString::fromUtf8(kConnect));
        QVERIFY(clock.elapsed() < 2000);

        Core wrong = Core();
        wrong.record = b.record;
        wrong.record["pin"] = std::string(64, '0');
        wrong.dialAddress = b.dialAddress;
        QCOMPARE(errorOf(a.host->await(requestTo(a, wrong, "status", token, Json::object(), "w1"))["reply"]),
                 QString::fromUtf8(kWrongPin));

        b.host->control(Json{{"lan", {{"loopback", true}, {"port", 0}, {"stallHandshake", true}}}});
        b.lan("stop");
        QVERIFY(cores.restart(b));
        clock.restart();
        QCOMPARE(errorOf(a.host->await(requestTo(a, b, "status", token, Json::object(), "s1"))["reply"]),
                 QString::fromUtf8(kHandshake));
        const qint64 stalled = clock.elapsed();
        QVERIFY2(stalled >= 4500 && stalled < 15000, qPrintable(QString::number(stalled)));
    }

    void probeAndConfigure_data() { modes(); }
    // A probe answers the record with the address dialled; one's own address probes to one's record; a
    // configure shows in the next probe and changes nothing else.
    void probeAndConfigure()
    {
        QFETCH(bool, twoHosts);
        LAN_NET(twoHosts)
        Cores cores(net);
        Core &a = cores.add();
        Core &b = cores.add();
        Json own = a.record;
        own.erase("generation");
        own["address"] = a.dialAddress;
        const Json self = a.lan("probe", Json{{"address", a.dialAddress}, {"requestId", "pr1"}});
        QVERIFY2(self["ok"] == true, qPrintable(errorOf(self)));
        JSON_COMPARE(self["data"], own);

        QVERIFY(b.lan("configure", Json{{"config", {{"name", "卧室电视"}, {"kind", "tv"}}}})["ok"] == true);
        const Json probed = a.lan("probe", Json{{"address", b.dialAddress}, {"requestId", "pr2"}});
        JSON_COMPARE(probed["data"]["name"], Json("卧室电视"));
        JSON_COMPARE(probed["data"]["kind"], Json("tv"));
        JSON_COMPARE(probed["data"]["pin"], b.record["pin"]);
        JSON_COMPARE(probed["data"]["port"], b.record["port"]);
        JSON_COMPARE(probed["data"]["address"], Json(b.dialAddress));
        QVERIFY(b.lan("poll", Json::object()).is_object()); // the generation still holds
    }

    void faults_data() { modes(); }
    // Faults B's controls put on the n-th request of a path: a reply dropped after B handled the request fails
    // the requester; one delivered twice gives B two events; a failed one carries its text; the counts show the
    // round trips; a dropped request never arrives, a delayed one arrives late.
    void faults()
    {
        QFETCH(bool, twoHosts);
        LAN_NET(twoHosts)
        Cores cores(net);
        Core &a = cores.add();
        Core &b = cores.add();
        const std::string token = pair(a, b);
        Json control = twoHosts ? Json::object() : Json{{"loopback", true}, {"port", 0}};
        control["faults"] = Json::array({Json{{"path", "status"}, {"n", 1}, {"mode", "dropReply"}},
                                         Json{{"path", "status"}, {"n", 2}, {"mode", "twice"}},
                                         Json{{"path", "status"}, {"n", 3}, {"mode", "fail"}, {"error", "演示失败"}},
                                         Json{{"path", "status"}, {"n", 4}, {"mode", "drop"}},
                                         Json{{"path", "status"}, {"n", 5}, {"mode", "delay"}, {"ms", 400}}});
        b.host->control(Json{{"lan", control}});

        const Json dropped = requestTo(a, b, "status", token, Json{{"n", 1}}, "f1");
        const Json handled = nextEvent(b);
        JSON_COMPARE(handled["payload"], (Json{{"n", 1}}));
        QVERIFY(!a.host->replyTo(dropped).has_value());
        b.lan("respond", Json{{"eventId", handled["id"]}, {"payload", Json::object()}, {"error", ""}});
        QCOMPARE(errorOf(a.host->await(dropped)["reply"]), QString::fromUtf8(kLost));

        const Json twice = requestTo(a, b, "status", token, Json{{"n", 2}}, "f2");
        const Json first = nextEvent(b);
        const Json second = nextEvent(b);
        JSON_COMPARE(first["payload"], (Json{{"n", 2}}));
        JSON_COMPARE(second["payload"], (Json{{"n", 2}}));
        QVERIFY(first["id"] != second["id"]);
        b.lan("respond", Json{{"eventId", first["id"]}, {"payload", {{"once", true}}}, {"error", ""}});
        JSON_COMPARE(a.host->await(twice)["reply"]["data"], (Json{{"once", true}}));

        QCOMPARE(errorOf(a.host->await(requestTo(a, b, "status", token, Json::object(), "f3"))["reply"]),
                 QStringLiteral("演示失败"));
        const Json counts = a.host->control(Json::object())["lanCounts"];
        JSON_COMPARE(counts["status"]["roundTrips"], Json(2));
        JSON_COMPARE(counts["pair"]["roundTrips"], Json(1));
        QVERIFY(counts["status"]["bytes"].get<qint64>() > 0);

        // A dropped request never becomes an event and its link closes under the requester; a delayed one is
        // queued only after its delay (B's next event is it, not the dropped one).
        QCOMPARE(errorOf(a.host->await(requestTo(a, b, "status", token, Json{{"n", 4}}, "f4"))["reply"]),
                 QString::fromUtf8(kLost));
        QElapsedTimer clock;
        clock.start();
        const Json delayed = requestTo(a, b, "status", token, Json{{"n", 5}}, "f5");
        const Json late = nextEvent(b);
        QVERIFY(clock.elapsed() >= 400);
        JSON_COMPARE(late["payload"], (Json{{"n", 5}}));
        b.lan("respond", Json{{"eventId", late["id"]}, {"payload", Json::object()}, {"error", ""}});
        QVERIFY(a.host->await(delayed)["reply"].value("ok", false) == true);
    }
};

QTEST_GUILESS_MAIN(TestCoreLan)
#include "tst_core_lan.moc"
