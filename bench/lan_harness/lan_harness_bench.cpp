// What the LAN harness costs a test: the two-host form with up to two headless instances answering a report, next
// to both namespaces' buses and daemons alone (ready once avahi-browse answers); two loopback instances next to two
// bare core_hosts answering "initialize"; and an instance on the shared media next to one that makes none.
// Traffic stays on loopback and inside the namespaces the bench makes (the rows that need them are left out when
// it is not root).

#include "common/rounds.h"
#include "core/json.h"
#include "support/lan_instance_process.h"
#include "support/lan_net.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Times real processes from their start until they answer and have been shut down again, in three
// groups of operations run over several rounds. An operation creates the processes, folders and
// network it needs and destroys them before it returns, so teardown is part of its figure and no
// round inherits state from the one before, apart from the shared media. Every failed step throws
// from here, and main turns that into a message and exit code 1.
void require(bool condition, const QString &what)
{
    if (!condition)
        throw std::runtime_error(what.toStdString());
}

// Starts `count` instances at once and waits until each answers a report.
void instances(const QString &root, int count, const LanNet *net, Json control)
{
    // Declared before the instances, so it is destroyed after them: their folders are removed only
    // once the instance objects are gone.
    QTemporaryDir folder(root + QStringLiteral("/run-XXXXXX"));
    std::vector<std::unique_ptr<test::LanInstance>> started;
    for (int i = 0; i < count; ++i) {
        test::LanInstance::Options options;
        options.folder = folder.filePath(QString::number(i));
        options.net = net;
        // Instances are dealt out over the hosts in turn: with two hosts, instance 0 goes to host
        // 0 and instance 1 to host 1. Without a network they all use host 0.
        options.host = net ? i % net->hosts() : 0;
        options.control = control;
        started.push_back(std::make_unique<test::LanInstance>(options));
        require(started.back()->launch(), started.back()->error());
    }
    // Waiting is a second loop so that the start-ups overlap; waiting inside the first loop would
    // measure them one after another.
    for (auto &instance : started) {
        require(instance->waitReady(), instance->error());
        require(instance->data(Json{{"cmd", "report"}}).is_object(), QStringLiteral("no report"));
    }
    // Nothing quits until all have reported, so the instances are up together, as in a test that
    // uses several.
    for (auto &instance : started)
        instance->quit();
}

// Two core_hosts at once, each answering its "initialize".
void coreHosts(const QString &root)
{
    QTemporaryDir folder(root + QStringLiteral("/core-XXXXXX"));
    std::vector<std::unique_ptr<QProcess>> hosts;
    for (int i = 0; i < 2; ++i) {
        hosts.push_back(std::make_unique<QProcess>());
        hosts.back()->start(QStringLiteral(KAVELIN_CORE_HOST), {});
        require(hosts.back()->waitForStarted(30000), QStringLiteral("core_host did not start"));
        const Json initialize{{"id", 1},
                              {"request", Json{{"action", "initialize"},
                                               {"directory", json::toStd(folder.filePath(QString::number(i)))}}}};
        // Both lines are written together, with the control line first, so that the host reads
        // "noMedia" before it initializes.
        hosts.back()->write(QByteArray::fromStdString(
            json::dump(Json{{"id", 0}, {"control", Json{{"noMedia", true}}}}) + "\n" + json::dump(initialize) + "\n"));
    }
    for (auto &host : hosts) {
        bool answered = false;
        QByteArray output;
        (void)QTest::qWaitFor(
            [&] {
                // Output is collected over the polls, because a reply may arrive split between two
                // reads.
                output += host->readAllStandardOutput();
                // Only ids 0 and 1 are sent, so this text cannot match the start of a longer id.
                // It does depend on the host writing no space after the colon.
                answered = output.contains("\"id\":1");
                // A host that exits early ends the wait at once instead of using up the 60
                // seconds. Its output has been read just before, so a reply sent ahead of the exit
                // still counts.
                return answered || host->state() != QProcess::Running;
            },
            60000);
        require(answered, QStringLiteral("core_host gave no reply"));
        // The end of its input tells the host to finish. Waiting for that here counts its shutdown
        // in the figure, as quitting does for the instances.
        host->closeWriteChannel();
        host->waitForFinished(30000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // atoi gives 0 for text that is not a number, so "abc", "0" and "-3" all run one round;
    // without an argument there are five.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir root;
    try {
        // The shared media is made before any round measures it.
        Json shared;
        {
            // No "noMedia" is set here, so this instance makes the media. Its scope ends before
            // the first round, and it does not run beside the measured ones.
            test::LanInstance::Options options;
            options.folder = root.filePath(QStringLiteral("warm"));
            test::LanInstance warm(options);
            require(warm.start(), warm.error());
            require(QTest::qWaitFor(
                        [&] {
                            shared = warm.data(Json{{"cmd", "control"}});
                            // An empty list must count as not ready: the loop below would have
                            // nothing to reject and would leave the result true. With two entries,
                            // one "ready" and one in another state, the result is false and the
                            // poll goes on.
                            bool ready = !shared["media"].empty();
                            for (const auto &[key, state] : shared["media"].items())
                                ready = ready && state == "ready";
                            return ready;
                        },
                        600000),
                    QStringLiteral("the shared media was not made"));
            warm.quit();
        }

        // A missing permission or tool costs only this group; the reason is printed and the
        // loopback and media groups still run.
        if (const std::optional<QString> why = LanNet::unavailable()) {
            std::printf("namespaces: left out (%s)\n", qPrintable(*why));
        } else {
            // The first row is the cost of the network alone, which the next two also include. In
            // those, the instances are gone before `form` is destroyed, so their namespaces
            // outlive them.
            std::vector<bench::Operation> net = {
                {QStringLiteral("two hosts: buses and daemons alone"),
                 [] {
                     LanNet form;
                     require(form.start(LanNet::Form::TwoHosts), form.error());
                 }},
                {QStringLiteral("two hosts + one instance answering a report"),
                 [&root] {
                     LanNet form;
                     require(form.start(LanNet::Form::TwoHosts), form.error());
                     instances(root.path(), 1, &form, Json{{"noMedia", true}});
                 }},
                {QStringLiteral("two hosts + two instances answering a report"),
                 [&root] {
                     LanNet form;
                     require(form.start(LanNet::Form::TwoHosts), form.error());
                     instances(root.path(), 2, &form, Json{{"noMedia", true}});
                 }},
            };
            bench::runRounds(net, rounds);
            std::printf("     best   median  ratio  (ms)\n");
            bench::printRounds(net, 0);
        }

        std::vector<bench::Operation> loopback = {
            {QStringLiteral("two bare core_hosts answering initialize"), [&root] { coreHosts(root.path()); }},
            {QStringLiteral("two loopback instances answering a report"),
             [&root] { instances(root.path(), 2, nullptr, Json{{"noMedia", true}}); }},
        };
        bench::runRounds(loopback, rounds);
        bench::printRounds(loopback, 0);

        // The two rows differ only in the control object: an empty one leaves media on, and the
        // files made by the warm-up are then found ready.
        std::vector<bench::Operation> media = {
            {QStringLiteral("one instance, noMedia"),
             [&root] { instances(root.path(), 1, nullptr, Json{{"noMedia", true}}); }},
            {QStringLiteral("one instance on the shared media"),
             [&root] { instances(root.path(), 1, nullptr, Json::object()); }},
        };
        bench::runRounds(media, rounds);
        bench::printRounds(media, 0);
    } catch (const std::exception &error) {
        // Groups already printed remain valid output; the failing group prints no rows, and later
        // ones are not run.
        std::fprintf(stderr, "lan_harness: %s\n", error.what());
        return 1;
    }
    return 0;
}
