#pragma once

#include "core/app_repository.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

// What the search dialog of television mode is opened with.
struct TelevisionSearch {
    QString title;
    // Recent searches, newest first, offered as chips.
    QStringList recent;
    QString initialText;
    // The repository whose suggestions the input offers while `suggestions` is set.
    QPointer<AppRepository> repository;
    bool suggestions = false;
};

// Shows the dialog and gives what it closed with: the submitted text trimmed ("搜索", Enter or a suggestion), a
// recent search, "" for "清空"; nothing for "取消" or any other way of closing.
QCoro::Task<std::optional<QString>> showTelevisionSearch(TelevisionSearch request);
