#pragma once

#include "core/json.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <functional>
#include <optional>

// core_host (the demo core alone in a process of its own) over standard input and output: lines sent, replies
// kept as they come. `prepare` sets the process up before it starts (a namespace of LanNet, say).
class CoreHostProcess
{
public:
    explicit CoreHostProcess(const std::function<void(QProcess &)> &prepare = {})
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                m_lines.append(json::tryParse(std::string_view(m_buffer.constData(), std::size_t(end))));
                m_buffer.remove(0, end + 1);
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProgram(QStringLiteral(KAVELIN_CORE_HOST));
        if (prepare)
            prepare(m_process);
        m_process.start();
    }
    ~CoreHostProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    CoreHostProcess(const CoreHostProcess &) = delete;
    CoreHostProcess &operator=(const CoreHostProcess &) = delete;

    // Whether the host said it is ready within a generous while.
    bool waitReady()
    {
        return QTest::qWaitFor([this] { return !m_lines.isEmpty(); }, 30000) && m_lines.first()["event"] == Json("ready");
    }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] const QList<Json> &lines() const { return m_lines; }

    void send(const Json &line) { m_process.write(QByteArray::fromStdString(json::dump(line) + "\n")); }
    // The position among the replies of the one with `id`; -1 when none came.
    [[nodiscard]] qsizetype indexOf(const Json &id) const
    {
        for (qsizetype i = 0; i < m_lines.size(); ++i)
            if (m_lines[i].is_object() && m_lines[i].value("id", Json()) == id)
                return i;
        return -1;
    }

    // Sends a request without waiting; its id for `replyTo`.
    Json post(const Json &request)
    {
        const Json id = ++m_next;
        send(Json{{"id", id}, {"request", request}});
        return id;
    }
    Json postRaw(const QByteArray &text)
    {
        const Json id = ++m_next;
        send(Json{{"id", id}, {"raw", text.toStdString()}});
        return id;
    }
    Json postControl(const Json &control)
    {
        const Json id = ++m_next;
        send(Json{{"id", id}, {"control", control}});
        return id;
    }
    // The line answering `id` once it came.
    [[nodiscard]] std::optional<Json> replyTo(const Json &id) const
    {
        const qsizetype index = indexOf(id);
        return index < 0 ? std::nullopt : std::optional<Json>(m_lines[index]);
    }
    // Waits for the line answering `id`; a null Json when none came in time.
    Json await(const Json &id, int timeoutMs = 90000)
    {
        (void)QTest::qWaitFor([&] { return indexOf(id) >= 0; }, timeoutMs);
        const auto line = replyTo(id);
        return line ? *line : Json();
    }

    // One request, its envelope.
    Json request(const Json &request, int timeoutMs = 90000) { return await(post(request), timeoutMs).value("reply", Json()); }
    // One request sent as `text`, the reply's text.
    QByteArray raw(const QByteArray &text, int timeoutMs = 90000)
    {
        const Json line = await(postRaw(text), timeoutMs);
        return line.is_object() && line.contains("raw") ? QByteArray::fromStdString(line["raw"].get<std::string>())
                                                        : QByteArray();
    }
    // One control, the data of its reply.
    Json control(const Json &control) { return await(postControl(control)).value("reply", Json()).value("data", Json()); }

private:
    QProcess m_process;
    QList<Json> m_lines;
    QByteArray m_buffer;
    qint64 m_next = 0;
};
