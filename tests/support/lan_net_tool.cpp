// Makes a LanNet form and holds it until its input ends: what a test killed by its time-out looks like.
//
//   lan_net_tool one|two|three   prints {"pids": [...]} once every daemon answers (or {"error"}), then waits.

#include "core/json.h"
#include "support/lan_net.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString name = QCoreApplication::arguments().value(1);
    const LanNet::Form form = name == QLatin1String("three") ? LanNet::Form::ThreeHosts
        : name == QLatin1String("two")                        ? LanNet::Form::TwoHosts
                                                              : LanNet::Form::OneNamespace;
    LanNet net;
    Json line;
    if (net.start(form)) {
        line["pids"] = Json::array();
        for (const qint64 pid : net.pids())
            line["pids"].push_back(pid);
    } else {
        line["error"] = json::toStd(net.error());
    }
    std::printf("%s\n", json::dump(line).c_str());
    std::fflush(stdout);
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    return 0;
}
