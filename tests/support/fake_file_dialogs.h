#pragma once

#include "ui/file_dialogs.h"

namespace test {

// Answers every request with the next scripted path (nothing once the script is empty) and keeps what was asked.
// A save writes the bytes to the chosen path with the service's own writer.
class FakeFileDialogs : public FileDialogs
{
public:
    struct Asked {
        QString kind;
        QStringList extensions;
        QString proposedName;
        QByteArray bytes;
    };

    QList<std::optional<QString>> script;
    QList<Asked> asked;

    QCoro::Task<std::optional<QString>> openFile(QStringList extensions) override
    {
        asked.append({QStringLiteral("open"), extensions, {}, {}});
        co_return next();
    }

    QCoro::Task<bool> saveFile(QByteArray bytes, QString proposedName) override
    {
        asked.append({QStringLiteral("save"), {}, proposedName, bytes});
        const std::optional<QString> path = next();
        if (!path)
            co_return false;
        co_await writeFile(*path, std::move(bytes));
        co_return true;
    }

    QCoro::Task<std::optional<QString>> chooseFolder() override
    {
        asked.append({QStringLiteral("folder"), {}, {}, {}});
        co_return next();
    }

private:
    std::optional<QString> next() { return script.isEmpty() ? std::nullopt : script.takeFirst(); }
};

} // namespace test
