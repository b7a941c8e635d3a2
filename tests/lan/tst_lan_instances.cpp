/*
 * Runs instances as processes of their own, sends them JSON commands and checks the replies and
 * the state they report. Pair brings up two at once, and the tests use it to show that a follow
 * stays in one store and that shared media is made once. The other tests run a single instance.
 * Where a case runs in both modes, its _data method lists the rows, and the body skips the
 * namespace ones when they cannot run, before anything is started. An instance borrows its folder
 * and its net, so both are declared ahead of it and are destroyed after it.
 */
#include "support/lan_instance_process.h"
#include "support/lan_net.h"
#include "support/test_support.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using test::LanInstance;

namespace {

enum class Mode { Loopback, Namespace };

// Two instances of one mode on folders of their own; the namespace mode shares one namespace (its bus and
// daemon) between them.
struct Pair {
    // The order of the members matters: they are destroyed from the last to the first, so both
    // instances go before the net they run in, and the folder with their files goes last.
    QTemporaryDir folder;
    std::unique_ptr<LanNet> net;
    std::unique_ptr<LanInstance> a;
    std::unique_ptr<LanInstance> b;
    QString error;

    // The net is handed over as a plain pointer that Pair still owns. In namespace mode this must
    // be called after start has made the net, or the pointer is null, just as it is for loopback.
    LanInstance::Options options(Mode mode, const QString &name) const
    {
        LanInstance::Options o;
        o.folder = folder.filePath(name);
        o.net = mode == Mode::Namespace ? net.get() : nullptr;
        return o;
    }

    // Returns false at the first step that fails and leaves the reason in error. A net that did
    // not start ends it before any instance is made.
    bool start(Mode mode, Json control = Json::object())
    {
        if (mode == Mode::Namespace) {
            net = std::make_unique<LanNet>();
            if (!net->start(LanNet::Form::OneNamespace)) {
                error = net->error();
                return false;
            }
        }
        LanInstance::Options first = options(mode, QStringLiteral("a"));
        LanInstance::Options second = options(mode, QStringLiteral("b"));
        // Both get the same control object, so a setting such as a media folder is shared, while
        // their own folders stay apart.
        first.control = second.control = control;
        a = std::make_unique<LanInstance>(first);
        b = std::make_unique<LanInstance>(second);
        // Both at once, as two devices start.
        if (!a->launch() || !b->launch() || !a->waitReady() || !b->waitReady()) {
            // The checks stop at the first failure, so either text may be the one that explains
            // it; both are joined.
            error = a->error() + QLatin1Char(' ') + b->error();
            return false;
        }
        return true;
    }
};

void addModes()
{
    // The column's name has to match the variable that QFETCH declares in the test body.
    QTest::addColumn<Mode>("mode");
    QTest::newRow("loopback") << Mode::Loopback;
    QTest::newRow("namespace") << Mode::Namespace;
}

// Namespace rows need root; the reason is the skip's message.
#define SKIP_WITHOUT_NAMESPACES(mode)                                                                            \
    do {                                                                                                         \
        if ((mode) == Mode::Namespace)                                                                           \
            if (const std::optional<QString> why = LanNet::unavailable())                                        \
                QSKIP(qPrintable(*why));                                                                         \
    } while (false)

// Anything but an array, null included, gives an empty list. The items must be strings, as the
// conversion throws on another type.
QStringList texts(const Json &list)
{
    QStringList result;
    if (list.is_array())
        for (const Json &item : list)
            result.append(QString::fromStdString(item.get<std::string>()));
    return result;
}

} // namespace

// Lets Mode travel through the test's data table. The macro specialises a Qt template, so it
// stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Mode)

class TestLanInstances : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aFollowStaysOnItsInstanceAndOutlivesARestart_data()
    {
        // Each mode is paired with both ways to end the process, since a killed instance gets no
        // chance to save on its way out.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("killed");
        QTest::newRow("loopback, quit") << Mode::Loopback << false;
        QTest::newRow("loopback, SIGKILL") << Mode::Loopback << true;
        QTest::newRow("namespace, quit") << Mode::Namespace << false;
        QTest::newRow("namespace, SIGKILL") << Mode::Namespace << true;
    }

    void aFollowStaysOnItsInstanceAndOutlivesARestart()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, killed);
        SKIP_WITHOUT_NAMESPACES(mode);
        Pair pair;
        QVERIFY2(pair.start(mode, Json{{"noMedia", true}}), qPrintable(pair.error));
        const Json followed = pair.a->data(Json{{"cmd", "follow"}, {"drama", 3}});
        QVERIFY(followed.value("following", false));
        // The command names the drama by a number, but the reply carries the string that favorites
        // and the document use, so the later checks compare with that.
        const QString drama = QString::fromStdString(followed["drama"].get<std::string>());

        const Json a = pair.a->data(Json{{"cmd", "report"}});
        const Json b = pair.b->data(Json{{"cmd", "report"}});
        QCOMPARE(texts(a["favorites"]), QStringList{drama});
        QVERIFY(texts(b["favorites"]).isEmpty());
        // Each its own store and LAN identity.
        QVERIFY(a["dataFolder"] != b["dataFolder"]);
        QVERIFY(a["document"]["replica"] != b["document"]["replica"]);
        // One follow moves the revision of the first instance from 0 to 1; the second stays at 0,
        // so the change did not reach it.
        QCOMPARE(a["syncRevision"].get<qint64>(), 1);
        QCOMPARE(b["syncRevision"].get<qint64>(), 0);
        QVERIFY(a["scopeHash"] != b["scopeHash"]);
        // Searches the serialised text, so the id may sit anywhere in the document's structure.
        QVERIFY(a["document"].dump().find(drama.toStdString()) != std::string::npos);
        QVERIFY(b["document"]["records"].empty());

        // Kept to prove below that the report comes from a new process and not from one that
        // survived.
        const qint64 before = pair.a->pid();
        if (killed)
            pair.a->kill();
        else
            QVERIFY(pair.a->quit());
        QVERIFY2(pair.a->start(), qPrintable(pair.a->error()));
        QVERIFY(pair.a->pid() != before);
        const Json again = pair.a->data(Json{{"cmd", "report"}});
        QCOMPARE(texts(again["favorites"]), QStringList{drama});
        // The identity is read back after the restart: the same replica and scope hash mean it was
        // stored, not made anew.
        QVERIFY(again["document"]["replica"] == a["document"]["replica"]);
        QVERIFY(again["scopeHash"] == a["scopeHash"]);
        QVERIFY(texts(pair.b->data(Json{{"cmd", "report"}})["favorites"]).isEmpty());
    }

    // Users, the lock and progress go through the instance's own store; a line it cannot read changes nothing.
    void commandsReachTheStoreAndABadLineChangesNothing()
    {
        QTemporaryDir folder;
        LanInstance::Options options;
        options.folder = folder.filePath(QStringLiteral("a"));
        options.kind = QStringLiteral("tv");
        options.control = Json{{"noMedia", true}};
        options.profiles = Json::array(
            {Json{{"name", "管理员"}, {"pin", "000000"}, {"admin", true}}, Json{{"name", "小明"}, {"pin", "123456"}}});
        LanInstance instance(options);
        QVERIFY2(instance.start(), qPrintable(instance.error()));
        const Json first = instance.data(Json{{"cmd", "report"}});
        QVERIFY(first["controller"]["kind"] == Json("tv"));
        QCOMPARE(first["profiles"].size(), std::size_t(2));

        instance.write("{not json");
        // The broken line has no id that could be read, so its reply is asked for with a null one.
        const Json bad = instance.reply(Json());
        // The default is true, so a reply without the field fails here as well.
        QCOMPARE(bad.value("ok", true), false);
        QVERIFY(!bad.value("error", std::string()).empty());
        const Json unknown = instance.send(Json{{"cmd", "fly"}});
        QCOMPARE(unknown.value("ok", true), false);
        QVERIFY(instance.data(Json{{"cmd", "report"}})["syncRevision"] == first["syncRevision"]);

        const Json progress
            = instance.data(Json{{"cmd", "progress"}, {"drama", 1}, {"episode", 2}, {"position", 30}, {"duration", 60}});
        QVERIFY(progress.is_object());
        const Json saved = instance.data(Json{{"cmd", "report"}});
        // Only growth is required, not an exact step, so the test does not depend on how many
        // writes one progress report takes.
        QVERIFY(saved["syncRevision"].get<qint64>() > first["syncRevision"].get<qint64>());

        // The wrong PIN comes first, while another profile is active, so the refusal is tested
        // before the switch that succeeds.
        const Json wrong = instance.send(Json{{"cmd", "switchUser"}, {"profile", "小明"}, {"pin", "999999"}});
        QCOMPARE(wrong.value("ok", true), false);
        const Json switched = instance.data(Json{{"cmd", "switchUser"}, {"profile", "小明"}, {"pin", "123456"}});
        QVERIFY(switched["locked"] == Json(false));
        QVERIFY(instance.data(Json{{"cmd", "report"}})["activeProfile"] != first["activeProfile"]);
        QVERIFY(instance.data(Json{{"cmd", "lock"}})["locked"] == Json(true));
        const Json locked = instance.data(Json{{"cmd", "report"}});
        // While locked, the report still answers but its document is null.
        QVERIFY(locked["document"].is_null());
        QVERIFY(instance.data(Json{{"cmd", "unlock"}, {"pin", "123456"}})["locked"] == Json(false));
        QVERIFY(instance.quit());
    }

    // Minutes of the instance's clock pass while the core holds a call for 2 s: the call ends with its reply.
    void advancingTheClockAbandonsNoCoreCall_data() { addModes(); }
    void advancingTheClockAbandonsNoCoreCall()
    {
        QFETCH(Mode, mode);
        SKIP_WITHOUT_NAMESPACES(mode);
        QTemporaryDir folder;
        std::unique_ptr<LanNet> net;
        if (mode == Mode::Namespace) {
            net = std::make_unique<LanNet>();
            QVERIFY2(net->start(LanNet::Form::OneNamespace), qPrintable(net->error()));
        }
        LanInstance::Options options;
        options.folder = folder.filePath(QStringLiteral("a"));
        options.net = net.get();
        options.control = Json{{"noMedia", true}};
        LanInstance instance(options);
        QVERIFY2(instance.start(), qPrintable(instance.error()));
        // The delay must be in place before the storage call is posted, or the call could end
        // before the clock moves.
        QVERIFY(instance.data(Json{{"cmd", "control"}, {"control", Json{{"delays", Json{{"storage", 2000}}}}}})
                    .is_object());
        // Posting returns an id without waiting for the reply, so the next command goes out while
        // this call is held. The clock then jumps 300000 ms, five minutes, against a real delay of
        // 2000 ms.
        const qint64 call = instance.post(Json{{"cmd", "core"}, {"request", Json{{"action", "storage"}}}});
        const Json advanced = instance.data(Json{{"cmd", "advance"}, {"ms", 300000}});
        QVERIFY(advanced["elapsedMs"].get<qint64>() >= 300000);
        // Picks up the held call by its id, after the reply to the later command has already been
        // read.
        const Json reply = instance.reply(Json(call));
        // Here the default is false, so a missing field counts as failure.
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QVERIFY(reply["data"].contains("directory"));
        QVERIFY(instance.quit());
    }

    // Two instances started at once on one fresh shared folder: each clip is made once, by one of them, and both
    // see every clip ready.
    void twoInstancesMakeTheSharedMediaOnce()
    {
        // Declared before the pair, so the folder outlives both instances that write into it.
        QTemporaryDir media;
        Pair pair;
        QVERIFY2(pair.start(Mode::Loopback, Json{{"mediaFolder", json::toStd(media.path())}}), qPrintable(pair.error));
        Json a, b;
        const auto ready = [](const Json &control) {
            // An empty media list counts as not ready; without this the loop below would have
            // nothing to reject and would accept it.
            if (!control.is_object() || control["media"].empty())
                return false;
            for (const auto &[key, state] : control["media"].items())
                if (state != "ready")
                    return false;
            return true;
        };
        // The comma expression asks both instances again on every try, and a and b keep the last
        // answers for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT((a = pair.a->data(Json{{"cmd", "control"}}), b = pair.b->data(Json{{"cmd", "control"}}),
                                  ready(a) && ready(b)),
                                 300000);
        const QStringList madeA = texts(a["mediaMade"]);
        const QStringList madeB = texts(b["mediaMade"]);
        QSet<QString> all(madeA.begin(), madeA.end());
        for (const QString &key : madeB) {
            // A key that both lists hold was made twice. With five clips, three from one and two
            // from the other give a set of five, which must equal the number of clips listed.
            QVERIFY2(!all.contains(key), qPrintable(key));
            all.insert(key);
        }
        QCOMPARE(all.size(), qsizetype(a["media"].size()));
        QVERIFY(a["mediaFolder"] == Json(json::toStd(media.path())));
        // A third one later finds everything made.
        LanInstance::Options later = pair.options(Mode::Loopback, QStringLiteral("c"));
        later.control = Json{{"mediaFolder", json::toStd(media.path())}};
        LanInstance third(later);
        QVERIFY2(third.start(), qPrintable(third.error()));
        Json c;
        QTRY_VERIFY_WITH_TIMEOUT((c = third.data(Json{{"cmd", "control"}}), ready(c)), 60000);
        // Ready clips with an empty list of made ones show that it took over the existing files.
        QVERIFY(texts(c["mediaMade"]).isEmpty());
    }

    // Loopback mode: the link is told to stay on loopback, and a DNS-SD client under the instance's environment
    // reaches no bus at all (so no daemon of the machine).
    void loopbackModeReachesNoDaemon()
    {
        QTemporaryDir folder;
        LanInstance::Options options;
        options.folder = folder.filePath(QStringLiteral("a"));
        options.control = Json{{"noMedia", true}};
        LanInstance instance(options);
        QVERIFY2(instance.start(), qPrintable(instance.error()));
        const Json control = instance.data(Json{{"cmd", "control"}});
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // argument.
        QVERIFY(control["lan"] == (Json{{"loopback", true}, {"port", 0}}));

        QProcess browse;
        // The client must get the instance's environment; with the test's own it could find the
        // machine's bus and prove nothing about the instance.
        browse.setProcessEnvironment(instance.environment());
        browse.setProcessChannelMode(QProcess::MergedChannels);
        browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("--all"), QStringLiteral("--terminate"),
                                                      QStringLiteral("--parsable")});
        if (!browse.waitForStarted(30000))
            QSKIP("avahi-browse is not installed");
        QVERIFY(browse.waitForFinished(60000));
        const QByteArray output = browse.readAll();
        // A failing exit shows that the client got no answer from a daemon; the next check also
        // rules out any found service, which the parsable form prints as a line starting with a
        // plus sign.
        QVERIFY2(browse.exitCode() != 0, output.constData());
        QVERIFY2(!output.contains("+;"), output.constData());
        QVERIFY(instance.quit());
    }
};

// Makes a main with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(TestLanInstances)
#include "tst_lan_instances.moc"
