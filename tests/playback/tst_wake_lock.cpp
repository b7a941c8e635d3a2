#include "playback/wake_lock.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The wake lock against a screensaver and a login manager faked on private buses of their own
// (dbus-daemon --session --print-address), and with no bus at all.
namespace {

// A bus of the test's own, stopped with it.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                               QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(20000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(20000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        if (m_connection)
            QDBusConnection::disconnectFromBus(m_connection->name());
        m_daemon.terminate();
        m_daemon.waitForFinished(20000);
    }

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    [[nodiscard]] const QString &address() const { return m_address; }

    // The fake's own connection, which offers `service` at `path`.
    bool offer(const QString &service, const QString &path, QObject *object)
    {
        m_connection = QDBusConnection::connectToBus(m_address, QStringLiteral("fake ") + m_address);
        return m_connection->isConnected() && m_connection->registerService(service)
               && m_connection->registerObject(path, object, QDBusConnection::ExportAllSlots);
    }

private:
    QProcess m_daemon;
    QString m_address;
    std::optional<QDBusConnection> m_connection;
};

class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList inhibited;
    QList<uint> released;
    uint next = 41;

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &reason)
    {
        inhibited << application + u'|' + reason;
        return ++next;
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList asked;
    // The end the test watches: it hangs up once every copy of the handed-out end is closed.
    int watched = -1;

    ~FakeLoginManager() override
    {
        if (watched >= 0)
            ::close(watched);
    }

    [[nodiscard]] bool handedOutClosed() const
    {
        pollfd poll{watched, POLLIN, 0};
        return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLHUP);
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        asked << QStringList{what, who, why, mode}.join(u'|');
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        watched = ends[0];
        // The descriptor dups the end; this copy goes at once, so the lock's copy alone keeps it open.
        QDBusUnixFileDescriptor handedOut(ends[1]);
        ::close(ends[1]);
        return handedOut;
    }
};

// Points the lock at the given buses for one test; an empty address means none there.
class BusScope
{
public:
    BusScope(const QString &session, const QString &system)
    {
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            m_saved.emplace_back(name, qgetenv(name));
        qunsetenv("XDG_RUNTIME_DIR");
        set("DBUS_SESSION_BUS_ADDRESS", session);
        set("DBUS_SYSTEM_BUS_ADDRESS", system);
    }
    ~BusScope()
    {
        for (const auto &[name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

private:
    static void set(const char *name, const QString &address)
    {
        // An address nobody listens at: the lock must not fall back to a bus of the machine's own.
        qputenv(name, address.isEmpty() ? QByteArrayLiteral("unix:path=/nonexistent/kavelin-bus") : address.toUtf8());
    }
    std::vector<std::pair<const char *, QByteArray>> m_saved;
};

const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

class TestWakeLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Held while playing, given back on pause; held again on the next play.
    void theScreensaverIsInhibitedWhileHeld()
    {
        PrivateBus session;
        QVERIFY(!session.address().isEmpty());
        FakeScreenSaver saver;
        QVERIFY(session.offer(kScreenSaver, kScreenSaverPath, &saver));
        const BusScope buses(session.address(), {});
        WakeLock lock;
        lock.setHeld(true);
        QVERIFY(lock.held());
        QTRY_VERIFY(lock.inhibiting());
        QCOMPARE(saver.inhibited.size(), 1);
        QVERIFY(saver.inhibited.first().endsWith(QStringLiteral("|正在播放视频")));
        lock.setHeld(true);
        lock.setHeld(false);
        QVERIFY(!lock.inhibiting());
        QTRY_COMPARE(saver.released, QList<uint>{42});
        lock.setHeld(true);
        QTRY_VERIFY(lock.inhibiting());
        QCOMPARE(saver.inhibited.size(), 2);
    }

    // A release or the lock's end before the answer still gives the inhibition back once it comes.
    void aReleaseBeforeTheAnswerGivesItBack_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("released") << false;
        QTest::newRow("the lock goes") << true;
    }

    void aReleaseBeforeTheAnswerGivesItBack()
    {
        QFETCH(bool, destroy);
        PrivateBus session;
        FakeScreenSaver saver;
        QVERIFY(session.offer(kScreenSaver, kScreenSaverPath, &saver));
        const BusScope buses(session.address(), {});
        auto lock = std::make_unique<WakeLock>();
        lock->setHeld(true);
        if (destroy)
            lock.reset();
        else
            lock->setHeld(false);
        QTRY_COMPARE(saver.released, QList<uint>{42});
        QCOMPARE(saver.inhibited.size(), 1);
        if (lock)
            QVERIFY(!lock->inhibiting());
    }

    // No screensaver in the session: the login manager's idle inhibitor, held by its descriptor.
    void theLoginManagerIsTheFallback()
    {
        PrivateBus session;
        PrivateBus system;
        FakeLoginManager manager;
        QVERIFY(system.offer(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             &manager));
        const BusScope buses(session.address(), system.address());
        WakeLock lock;
        lock.setHeld(true);
        QTRY_VERIFY(lock.inhibiting());
        QCOMPARE(manager.asked.size(), 1);
        QVERIFY(manager.asked.first().startsWith(QStringLiteral("idle|")));
        QVERIFY(manager.asked.first().endsWith(QStringLiteral("|正在播放视频|block")));
        QVERIFY(!manager.handedOutClosed());
        lock.setHeld(false);
        QVERIFY(!lock.inhibiting());
        QTRY_VERIFY(manager.handedOutClosed());
    }

    // Where no bus answers the lock only marks the request, and says nothing.
    void withoutABusNothingHappensSilently()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const BusScope buses({}, {});
        WakeLock lock;
        lock.setHeld(true);
        QVERIFY(lock.held());
        QVERIFY(!lock.inhibiting());
        lock.setHeld(false);
        QVERIFY(!lock.held());
    }
};

QTEST_GUILESS_MAIN(TestWakeLock)
#include "tst_wake_lock.moc"
