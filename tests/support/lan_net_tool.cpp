// Makes a LanNet form and holds it until its input ends: what a test killed by its time-out looks like.
//
//   lan_net_tool one|two|three|loopback [<folder>]
//
// prints {"pids": [...], "folder"} once every daemon answers (or {"error"}), then waits. With a folder, an
// instance runs on it too (in the first host, or on loopback), and its pid is the last one.

#include "core/json.h"
#include "support/lan_instance_process.h"
#include "support/lan_net.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString name = QCoreApplication::arguments().value(1);
    const QString folder = QCoreApplication::arguments().value(2);
    const bool loopback = name == QLatin1String("loopback");
    const LanNet::Form form = name == QLatin1String("three") ? LanNet::Form::ThreeHosts
        : name == QLatin1String("two")                        ? LanNet::Form::TwoHosts
                                                              : LanNet::Form::OneNamespace;
    LanNet net;
    std::unique_ptr<test::LanInstance> instance;
    Json line;
    if (!loopback && !net.start(form)) {
        line["error"] = json::toStd(net.error());
    } else {
        line["pids"] = Json::array();
        line["folder"] = json::toStd(net.folder());
        for (const qint64 pid : net.pids())
            line["pids"].push_back(pid);
        if (!folder.isEmpty()) {
            test::LanInstance::Options options;
            options.folder = folder;
            options.net = loopback ? nullptr : &net;
            options.control = Json{{"noMedia", true}};
            instance = std::make_unique<test::LanInstance>(options);
            if (instance->start())
                line["pids"].push_back(instance->pid());
            else
                line = Json{{"error", json::toStd(instance->error())}};
        }
    }
    std::printf("%s\n", json::dump(line).c_str());
    std::fflush(stdout);
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    return 0;
}
