#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

// Network namespaces a test makes for itself, so that instances and DNS-SD daemons talk to one another and to
// nothing else. Each namespace is held by a process of the harness (no name is bound in the machine's
// namespace), and every process it starts gets a parent-death signal, so a test killed by its time-out leaves
// no namespace, bus or daemon behind. Nothing is made in the machine's own namespace: the links are made inside
// the first namespace and the peer end is moved straight into the second.
//
// - One namespace: a dummy link (the daemon will not serve loopback; a veth pair with both ends inside where the
//   kernel has no dummy type), one system bus and one avahi-daemon.
// - Two hosts: two namespaces joined by a veth pair, IPv4 and IPv6 link-local, a bus and a daemon each.
// - Three hosts: the two-host form with a third namespace; the first holds a bridge, and a veth pair from it to
//   each of the others, so every host hears every other on one link.
//
// Buses and daemons run in private mount namespaces with runtime folders of their own and configurations
// written here (their link only, IPv6 on, no reflector, no wide-area). Lives on the thread that made it.
class LanNet
{
public:
    enum class Form { OneNamespace, TwoHosts, ThreeHosts };

    struct Host {
        QString link;
        QString ipv4;
        QString busAddress;
        std::unique_ptr<QProcess> holder;
        std::unique_ptr<QProcess> bus;
        std::unique_ptr<QProcess> daemon;
    };

    LanNet();
    ~LanNet();
    LanNet(const LanNet &) = delete;
    LanNet &operator=(const LanNet &) = delete;

    // Removes the folders (sockets, configurations, logs) of harnesses whose process is gone: one killed by its
    // time-out cannot remove its own, so the next harness does. Every harness sweeps as it is made.
    static void sweep();

    // Why this machine cannot make namespaces (not root, no unshare); none when it can.
    [[nodiscard]] static std::optional<QString> unavailable();

    // Makes the form and waits until every daemon answers; false with error() when a step failed (what was
    // made is stopped again).
    bool start(Form form, int timeoutMs = 120000);
    // Stops the daemons, the buses and the holders, by pid, and waits for each.
    void stop();

    [[nodiscard]] int hosts() const { return int(m_hosts.size()); }
    [[nodiscard]] const Host &host(int index) const { return *m_hosts.at(std::size_t(index)); }
    [[nodiscard]] const QString &error() const { return m_error; }
    // The folder of its sockets, configurations and logs.
    [[nodiscard]] QString folder() const { return m_folder.path(); }
    // Every process the harness keeps running: holders, buses and daemons.
    [[nodiscard]] QList<qint64> pids() const;

    // Sets `process` to start inside host `index`'s namespace with its bus in the environment and a parent-death
    // signal; `privateMounts` gives it a mount namespace of its own with an empty /run.
    void prepare(QProcess &process, int index, bool privateMounts = false) const;
    [[nodiscard]] QProcessEnvironment environment(int index) const;
    // Runs a program inside host `index`'s namespace to its end; its exit code, or -1 when it did not finish.
    int run(int index, const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
            int timeoutMs = 60000) const;

    // Runs `avahi-browse` with `arguments` inside host `index` until its daemon answers.
    bool waitForDaemon(int index, int timeoutMs) const;

private:
    bool fail(const QString &message);
    bool startHolder(Host &host);
    bool startBus(int index);
    bool startDaemon(int index, const QString &hostName);

    QTemporaryDir m_folder;
    std::vector<std::unique_ptr<Host>> m_hosts;
    QString m_error;
};
