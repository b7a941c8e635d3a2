/*
 * Builds one to three network namespaces, links them and runs a private D-Bus system bus and an
 * avahi-daemon in each. start() sets the order: holder processes first, because later processes
 * find a namespace through its holder's /proc entry, then the links made with `ip`, then bus and
 * daemon, then a wait until the daemons answer. prepare() puts a process into its host's namespace
 * and hands it that host's bus address. m_hosts, indexed by host number, is the state these steps
 * share. A failed step ends in fail(), which keeps the message and takes down what already stands.
 */
#include "support/lan_net.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a child does between fork and exec; only system calls, nothing that allocates.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool enterNamespace(const std::string &path)
{
    // This runs in the forked child too, so `path` must be built before the fork; c_str()
    // allocates nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // With CLONE_NEWNET, setns refuses a descriptor of another kind of namespace. Membership
    // outlasts the descriptor, so it can be closed straight after.
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

// A mount namespace of the child's own in which /run is an empty tmpfs: the daemon's runtime folder and pid
// file are its own, and nothing of the machine's is touched.
bool privateRun()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // A fresh mount namespace is a copy whose mounts may still be shared with the machine's.
    // Making the whole tree private first keeps the tmpfs mounts below from spreading back out.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    ::mkdir("/run/avahi-daemon", 0755);
    // Static services of the machine are not this test's to announce.
    ::mount("tmpfs", "/etc/avahi/services", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    // The last two calls do not decide the result: where /etc/avahi/services does not exist the
    // mount fails, and then there are no services to hide.
    return true;
}

bool writeText(const QString &path, const QByteArray &text)
{
    // The file is closed when this object goes out of scope, so it is complete on disk before the
    // caller starts the process that reads it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Accepts a pointer that was never filled, so a half-built host can be stopped as well. SIGTERM
// gets ten seconds, then SIGKILL another ten; the pointer is null afterwards.
void stopProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    process.reset();
}

} // namespace

namespace {

// The harness's folders are named after the process that made them: "kavelin-lan-<pid>-XXXXXX".
const QString kFolderPrefix = QStringLiteral("kavelin-lan-");

QString folderTemplate()
{
    // Called while m_folder's constructor argument is computed, so stale folders go before the new
    // one exists. QTemporaryDir replaces the X's: process 4242 gets something like
    // kavelin-lan-4242-aB3dEf.
    LanNet::sweep();
    return QDir::tempPath() + QLatin1Char('/') + kFolderPrefix + QString::number(::getpid())
        + QStringLiteral("-XXXXXX");
}

} // namespace

// Starts no process; whether the folder could be made is looked at in start().
LanNet::LanNet() : m_folder(folderTemplate()) {}

void LanNet::sweep()
{
    const QDir temporary(QDir::tempPath());
    const QStringList names
        = temporary.entryList({kFolderPrefix + QStringLiteral("*-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool number = false;
        // For kavelin-lan-4242-aB3dEf, mid() leaves 4242-aB3dEf and the first section is 4242. If
        // that part is no number, `number` is false and the folder stays.
        const qint64 pid = name.mid(kFolderPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&number);
        // A pid with a /proc entry counts as alive, even if another process has taken the number
        // since; such a folder just waits for a later sweep. This also spares the folders of the
        // running process.
        if (number && pid > 0 && !QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
            QDir(temporary.filePath(name)).removeRecursively();
    }
}

LanNet::~LanNet()
{
    // The processes must be gone before the members are destroyed, since m_folder then deletes the
    // sockets and logs they use.
    stop();
}

std::optional<QString> LanNet::unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("network namespaces need root; this run is not root");
    for (const char *program : {"ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"}) {
        const QString name = QString::fromLatin1(program);
        if (QStandardPaths::findExecutable(name).isEmpty()
            && QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            return QStringLiteral("%1 is not installed").arg(name);
    }
    // Whether a namespace can be made at all (a container may refuse it even to root).
    QProcess probe;
    // The unshare is tried in a throwaway child, so the test process keeps its own network
    // namespace. Exit code 3 reports the refusal.
    probe.setChildProcessModifier([] {
        dieWithParent();
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(3);
    });
    probe.start(QStringLiteral("true"), {});
    // A probe that does not start, hangs for 30 seconds, crashes or exits with another code than 0
    // is taken as a refusal.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("this machine refuses to make a network namespace");
    return std::nullopt;
}

// Returns false so that callers can write `return fail(...)`. Some pass m_error itself, which
// works because stop() leaves m_error alone.
bool LanNet::fail(const QString &message)
{
    m_error = message;
    stop();
    return false;
}

QList<qint64> LanNet::pids() const
{
    // Listed host by host as holder, bus, daemon. processId() is 0 for a process that is not
    // running, so those that have ended or were not made are left out.
    QList<qint64> list;
    for (const auto &host : m_hosts)
        for (const QProcess *process : {host->holder.get(), host->bus.get(), host->daemon.get()})
            if (process && process->processId() > 0)
                list.append(process->processId());
    return list;
}

void LanNet::prepare(QProcess &process, int index, bool privateMounts) const
{
    // The holder must be running, as its pid names the namespace. The string is built here and
    // captured by value because the child may not allocate between fork and exec.
    const std::string path = "/proc/" + std::to_string(host(index).holder->processId()) + "/ns/net";
    // The kernel sends the parent-death signal when the thread that forked ends, not just the
    // whole process, so the starting thread has to outlive what it starts. Exit codes 121 and 122
    // tell a failed namespace entry from failed mounts; the holder uses 120.
    process.setChildProcessModifier([path, privateMounts] {
        dieWithParent();
        if (!enterNamespace(path))
            ::_exit(121);
        if (privateMounts && !privateRun())
            ::_exit(122);
    });
    process.setProcessEnvironment(environment(index));
}

QProcessEnvironment LanNet::environment(int index) const
{
    // A Unix socket with a path is not separated by network namespaces, so it is this variable
    // that keeps clients on the host's own bus instead of the machine's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), host(index).busAddress);
    return environment;
}

int LanNet::run(int index, const QString &program, const QStringList &arguments, QByteArray *output,
                int timeoutMs) const
{
    QProcess process;
    prepare(process, index);
    // `ip` reports its errors on standard error; merging the channels brings that text into
    // `output`.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not be started. In either case the result is -1 and
    // `output` is left as it was.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    // A crash gives -1 too, so 0 or above is always the program's own exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool LanNet::startHolder(Host &host)
{
    host.holder = std::make_unique<QProcess>();
    // The holder alone makes a new namespace; the host's other processes join it. `sleep infinity`
    // does nothing but keep it in existence.
    host.holder->setChildProcessModifier([] {
        dieWithParent();
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(120);
    });
    host.holder->start(QStringLiteral("sleep"), {QStringLiteral("infinity")});
    // The modifier runs before exec and the start is reported after it, so the unshare has been
    // tried before anyone uses this pid.
    return host.holder->waitForStarted(30000);
}

bool LanNet::startBus(int index)
{
    Host &h = *m_hosts.at(std::size_t(index));
    const QString folder = m_folder.filePath(QString::number(index));
    QDir().mkpath(folder);
    const QString socket = folder + QStringLiteral("/bus");
    // Must be set before prepare() below, which copies it into the process's environment. Later
    // run() calls and the daemon get the same address.
    h.busAddress = QStringLiteral("unix:path=") + socket;
    // A system bus open to the harness alone: it runs as root and every peer is the harness's.
    const QByteArray config = QByteArrayLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n  <type>system</type>\n  <listen>unix:path=")
        + socket.toUtf8()
        + QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                            "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                            "  </policy>\n</busconfig>\n");
    const QString configPath = folder + QStringLiteral("/bus.conf");
    if (!writeText(configPath, config))
        return false;
    h.bus = std::make_unique<QProcess>();
    prepare(*h.bus, index, /*privateMounts=*/true);
    // Standard error alone goes to a file; standard output stays a pipe, because the address line
    // is awaited on it below.
    h.bus->setStandardErrorFile(folder + QStringLiteral("/bus.log"));
    // Without forking, the QProcess child is the bus itself, so state(), the death signal and
    // stopProcess() act on the right process.
    h.bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                 QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                                 QStringLiteral("--nosyslog"), QStringLiteral("--print-address")});
    // Started says nothing yet about the configuration being accepted. A bus that quits over it is
    // caught by the wait below, which also ends on exit and then checks the state.
    if (!h.bus->waitForStarted(30000))
        return false;
    // It prints its address once it listens.
    return QTest::qWaitFor([&h] { return h.bus->state() != QProcess::Running || h.bus->canReadLine(); }, 60000)
        && h.bus->state() == QProcess::Running;
}

bool LanNet::startDaemon(int index, const QString &hostName)
{
    // Needs the host's link name for the configuration, and startBus() before it for the folder
    // and the bus address.
    Host &h = *m_hosts.at(std::size_t(index));
    const QString folder = m_folder.filePath(QString::number(index));
    const QByteArray config = QByteArrayLiteral("[server]\nhost-name=") + hostName.toUtf8()
        + QByteArrayLiteral("\nuse-ipv4=yes\nuse-ipv6=yes\nallow-interfaces=") + h.link.toUtf8()
        + QByteArrayLiteral("\nenable-dbus=yes\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
                            "[wide-area]\nenable-wide-area=no\n"
                            "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
                            "[reflector]\nenable-reflector=no\n");
    const QString configPath = folder + QStringLiteral("/avahi-daemon.conf");
    if (!writeText(configPath, config))
        return false;
    h.daemon = std::make_unique<QProcess>();
    prepare(*h.daemon, index, /*privateMounts=*/true);
    h.daemon->setStandardOutputFile(folder + QStringLiteral("/avahi.log"));
    // Both channels share one log. Appending here keeps the second opening from truncating what
    // the first has written.
    h.daemon->setStandardErrorFile(folder + QStringLiteral("/avahi.log"), QIODevice::Append);
    h.daemon->start(QStringLiteral("avahi-daemon"),
                    {QStringLiteral("--file=") + configPath, QStringLiteral("--no-drop-root"),
                     QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits"), QStringLiteral("--no-proc-title")});
    // This covers the launch alone; whether the daemon serves is found out by waitForDaemon().
    return h.daemon->waitForStarted(30000);
}

bool LanNet::waitForDaemon(int index, int timeoutMs) const
{
    // The deadline is looked at between tries, so a browse that hangs can overrun it by up to its
    // own 30 seconds.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A daemon that has exited will not answer any more, so the wait ends now instead of at
        // the deadline.
        if (host(index).daemon->state() != QProcess::Running)
            return false;
        // Answers at once (and exits 0) once the daemon is on the bus and serving.
        if (run(index, QStringLiteral("avahi-browse"),
                {QStringLiteral("--all"), QStringLiteral("--terminate"), QStringLiteral("--parsable")}, nullptr,
                30000)
            == 0)
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool LanNet::start(Form form, int timeoutMs)
{
    if (!m_folder.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const int count = form == Form::OneNamespace ? 1 : form == Form::TwoHosts ? 2 : 3;
    // m_hosts must be empty at this point, since hosts are addressed from 0 while new ones are
    // added at the end. The holders all start before any link, because a link's peer end is moved
    // by the other holder's pid.
    for (int i = 0; i < count; ++i) {
        m_hosts.push_back(std::make_unique<Host>());
        if (!startHolder(*m_hosts.back()))
            return fail(QStringLiteral("the namespace holder did not start"));
    }
    // Runs one `ip` command in a host's namespace. On failure m_error holds the command and its
    // output, which the callers pass on to fail().
    const auto step = [this](int index, const QStringList &arguments) {
        QByteArray output;
        const int code = run(index, QStringLiteral("ip"), arguments, &output);
        if (code != 0)
            m_error = QStringLiteral("ip %1: %2").arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(output));
        return code == 0;
    };
    for (int i = 0; i < count; ++i) {
        m_hosts[std::size_t(i)]->ipv4 = QStringLiteral("169.254.10.%1").arg(i + 1);
        if (!step(i, {"link", "set", "lo", "up"}))
            return fail(m_error);
    }
    if (form == Form::OneNamespace) {
        Host &h = *m_hosts.front();
        h.link = QStringLiteral("kvd0");
        // A kernel without the dummy type gets a veth pair whose two ends both stay in the namespace.
        if (!step(0, {"link", "add", h.link, "type", "dummy"})
            && (!step(0, {"link", "add", h.link, "type", "veth", "peer", "name", "kvd1"})
                || !step(0, {"link", "set", "kvd1", "up"})))
            return fail(m_error);
        // A dummy link comes up without the multicast flag, and the daemon's mDNS traffic is
        // multicast.
        if (!step(0, {"link", "set", h.link, "multicast", "on"}))
            return fail(m_error);
    } else if (form == Form::TwoHosts) {
        m_hosts[0]->link = QStringLiteral("kv0");
        m_hosts[1]->link = QStringLiteral("kv1");
        // Made inside the first namespace, its peer moved straight into the second one's.
        if (!step(0, {"link", "add", "kv0", "type", "veth", "peer", "name", "kv1", "netns",
                      QString::number(m_hosts[1]->holder->processId())}))
            return fail(m_error);
    } else {
        // The first host's address is on the bridge; each other host is a veth pair away, its near end a port of
        // the bridge. No snooping (no querier answers here) and no forwarding delay: multicast reaches every port
        // at once.
        m_hosts[0]->link = QStringLiteral("kvbr0");
        if (!step(0, {"link", "add", "kvbr0", "type", "bridge", "forward_delay", "0", "mcast_snooping", "0"}))
            return fail(m_error);
        // Host 0 sits on the bridge itself, so the loop begins at 1. Host 1 gets kv1 in its own
        // namespace with kvp1 as the bridge port in the first; host 2 gets kv2 and kvp2.
        for (int i = 1; i < count; ++i) {
            Host &h = *m_hosts[std::size_t(i)];
            h.link = QStringLiteral("kv%1").arg(i);
            const QString port = QStringLiteral("kvp%1").arg(i);
            if (!step(0, {"link", "add", port, "type", "veth", "peer", "name", h.link, "netns",
                          QString::number(h.holder->processId())})
                || !step(0, {"link", "set", port, "master", "kvbr0"}) || !step(0, {"link", "set", port, "up"}))
                return fail(m_error);
        }
    }
    // Each link end is configured from the namespace it now lives in, and before the daemons
    // start, so they find it up and addressed.
    for (int i = 0; i < count; ++i) {
        const Host &h = *m_hosts[std::size_t(i)];
        if (!step(i, {"link", "set", h.link, "up"}) || !step(i, {"addr", "add", h.ipv4 + "/16", "dev", h.link}))
            return fail(m_error);
    }
    for (int i = 0; i < count; ++i) {
        if (!startBus(i))
            return fail(QStringLiteral("the system bus of host %1 did not start").arg(i));
        // With process 4242, host 1 is called kavelin-4242-1, so names differ between hosts and
        // between test processes running at once.
        if (!startDaemon(i, QStringLiteral("kavelin-%1-%2").arg(::getpid()).arg(i)))
            return fail(QStringLiteral("avahi-daemon of host %1 did not start").arg(i));
    }
    // Waiting begins once all daemons are launched, so they come up side by side. Each host gets
    // the full timeoutMs, not a share of it.
    for (int i = 0; i < count; ++i)
        if (!waitForDaemon(i, timeoutMs))
            return fail(QStringLiteral("avahi-daemon of host %1 did not answer; see %2")
                            .arg(i)
                            .arg(m_folder.filePath(QString::number(i) + QStringLiteral("/avahi.log"))));
    return true;
}

void LanNet::stop()
{
    // The daemons before their buses, the holders last: the namespaces go with their last process.
    for (auto &host : m_hosts)
        stopProcess(host->daemon);
    for (auto &host : m_hosts)
        stopProcess(host->bus);
    for (auto &host : m_hosts)
        stopProcess(host->holder);
    // hosts() is 0 from here and a second stop() finds nothing to do. The folder and m_error
    // remain, so a log named in an error can still be read until the object is destroyed.
    m_hosts.clear();
}
