#pragma once

#include "core/json.h"
#include "support/demo_core_control.h"
#include "support/lan_net.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/prctl.h>
#include <sys/types.h>

namespace test {

// One `lan_instance` process on a data folder of its own, talked to by JSON lines. In loopback mode it gets the
// demo-core control that keeps the LAN link on 127.0.0.1 and ::1 and a system-bus address where nothing
// listens; inside a LanNet host it runs in that namespace with the host's bus. The folder outlives the process,
// so start() again after kill() is a restart on what the last run left.
class LanInstance
{
public:
    struct Options {
        QString folder;
        QString kind = QStringLiteral("computer");
        // Demo-core controls applied before its first initialize, on top of the mode's own.
        Json control = Json::object();
        Json profiles = Json::array();
        bool window = false;
        bool sharedMedia = true;
        // The namespace host to run in; none for loopback mode.
        const LanNet *net = nullptr;
        int host = 0;
    };

    explicit LanInstance(Options options) : m_options(std::move(options)) { QDir().mkpath(m_options.folder); }
    ~LanInstance() { kill(); }
    LanInstance(const LanInstance &) = delete;
    LanInstance &operator=(const LanInstance &) = delete;

    // The environment the instance runs with.
    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_options.net ? m_options.net->environment(m_options.host)
                                                        : QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_options.folder + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_options.folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_options.folder + QStringLiteral("/cache"));
        if (!m_options.net)
            environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + m_options.folder + QStringLiteral("/no-bus"));
        if (!m_options.window)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    [[nodiscard]] Json control() const
    {
        Json control = m_options.control;
        if (!m_options.net)
            control["lan"] = Json{{"loopback", true}, {"port", 0}};
        if (m_options.sharedMedia && !control.contains("mediaFolder") && !control.contains("noMedia"))
            control["mediaFolder"] = json::toStd(DemoCoreControl::sharedMediaFolder(control.value("clipSeconds", 4)));
        return control;
    }

    // Starts the process and waits for its ready line; false with error() when it did not come.
    bool start(int timeoutMs = 180000) { return launch() && waitReady(timeoutMs); }

    // Starts the process without waiting for it.
    bool launch()
    {
        m_process = std::make_unique<QProcess>();
        m_lines.clear();
        m_buffer.clear();
        m_ready = Json();
        // Inside a host it dies with its parent as everything there does; on loopback too, so a test killed by its
        // time-out leaves no instance behind, not even one that has not started reading its input.
        if (m_options.net)
            m_options.net->prepare(*m_process, m_options.host);
        else
            m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process->setProcessEnvironment(environment());
        m_process->setStandardErrorFile(m_options.folder + QStringLiteral("/stderr.log"), QIODevice::Append);
        QStringList arguments{QStringLiteral("--kind"), m_options.kind, QStringLiteral("--control"),
                              QString::fromStdString(json::dump(control())), QStringLiteral("--profiles"),
                              QString::fromStdString(json::dump(m_options.profiles))};
        if (m_options.window)
            arguments.append(QStringLiteral("--window"));
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [this] { read(); });
        m_process->start(QStringLiteral(KAVELIN_LAN_INSTANCE), arguments);
        if (!m_process->waitForStarted(30000)) {
            m_error = QStringLiteral("lan_instance did not start");
            return false;
        }
        return true;
    }

    bool waitReady(int timeoutMs = 180000)
    {
        if (!m_process)
            return false;
        const bool came = QTest::qWaitFor(
            [this] {
                return takeEvent("ready") || takeEvent("failed") || m_process->state() == QProcess::NotRunning;
            },
            timeoutMs);
        if (!came || !m_ready.is_object() || m_ready.value("event", "") != "ready") {
            // What it was doing: whether it still runs, and the end of what it wrote to standard error.
            QFile log(m_options.folder + QStringLiteral("/stderr.log"));
            const QByteArray tail = log.open(QIODevice::ReadOnly) ? log.readAll().right(3000) : QByteArray();
            m_error = QStringLiteral("no ready line: %1 (%2); its standard error ends:\n%3")
                          .arg(QString::fromStdString(json::dump(m_ready)),
                               m_process->state() == QProcess::NotRunning
                                   ? QStringLiteral("ended with %1").arg(m_process->exitCode())
                                   : QStringLiteral("still running"),
                               QString::fromUtf8(tail));
            return false;
        }
        return true;
    }

    // Sends a command (an "id" is added) and waits for its reply line; null when none came in time.
    Json send(Json command, int timeoutMs = 60000) { return reply(post(std::move(command)), timeoutMs); }

    // Sends a command without waiting; the id its reply will carry.
    qint64 post(Json command)
    {
        const qint64 id = ++m_next;
        command["id"] = id;
        write(json::dump(command));
        return id;
    }

    // Writes a raw line.
    void write(const std::string &line)
    {
        if (m_process && m_process->state() == QProcess::Running)
            m_process->write(QByteArray::fromStdString(line + "\n"));
    }

    // Waits for the reply that carries `id` (null: the next reply without one); null when none came in time.
    Json reply(const Json &id, int timeoutMs = 60000)
    {
        if (!m_process)
            return Json();
        Json found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = 0; i < m_lines.size(); ++i) {
                    const Json &candidate = m_lines.at(i);
                    if (candidate.contains("event"))
                        continue;
                    const bool match = id.is_null() ? !candidate.contains("id") : candidate.value("id", Json()) == id;
                    if (match) {
                        found = m_lines.takeAt(i);
                        return true;
                    }
                }
                return m_process->state() != QProcess::Running;
            },
            timeoutMs);
        return found;
    }

    // The "data" of a successful reply; null otherwise.
    Json data(Json command, int timeoutMs = 60000)
    {
        const Json reply = send(std::move(command), timeoutMs);
        return reply.is_object() && reply.value("ok", false) ? reply["data"] : Json();
    }

    // Asks the instance to quit and waits for its end.
    bool quit(int timeoutMs = 60000)
    {
        if (!m_process)
            return true;
        (void)send(Json{{"cmd", "quit"}}, timeoutMs);
        const bool ended = m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
        m_process.reset();
        return ended;
    }

    // SIGKILL by pid: the instance gets no chance to finish anything.
    void kill()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(30000);
        }
        m_process.reset();
    }

    [[nodiscard]] qint64 pid() const { return m_process ? m_process->processId() : 0; }
    [[nodiscard]] const Json &ready() const { return m_ready; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] const Options &options() const { return m_options; }
    // Lines it could not pair with a command (unreadable-line errors among them), oldest first.
    [[nodiscard]] const QList<Json> &pending() const { return m_lines; }

private:
    void read()
    {
        m_buffer += m_process->readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            Json parsed = json::tryParse(line.toStdString());
            if (parsed.is_object())
                m_lines.append(std::move(parsed));
        }
    }

    bool takeEvent(const char *name)
    {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines.at(i).value("event", "") == name) {
                m_ready = m_lines.takeAt(i);
                return true;
            }
        }
        return false;
    }

    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    QList<Json> m_lines;
    Json m_ready;
    QString m_error;
    qint64 m_next = 0;
};

} // namespace test
