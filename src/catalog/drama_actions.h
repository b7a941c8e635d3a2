#pragma once

#include "core/drama.h"
#include "core/follow_state.h"
#include "ui/dialogs.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class LocalStore;

// What the actions menu of one drama is built from.
struct DramaActionFacts {
    // None when the drama is not followed.
    std::optional<FollowState> follow;
    // The drama has a resume point.
    bool watched = false;
    // The menu belongs to the watch history.
    bool history = false;
    // The caller handles downloads (of this drama, of several chosen together) and the user may download.
    bool download = false;
    bool select = false;
};

// The rows of the menu, in their fixed order; the status the drama is followed with is ticked.
[[nodiscard]] QList<Dialogs::ChoiceRow> dramaActionOptions(const DramaActionFacts &facts);

// What the caller does for the options it owns. `onContinue` is required; an absent `onDownload` or `onSelect`
// leaves its option out.
struct DramaActionCallbacks {
    std::function<void()> onContinue;
    std::function<void()> onDownload;
    std::function<void()> onSelect;
};

// Shows the actions of a drama and runs the chosen one: a store write through saveUserChange (awaited), or the
// caller's callback. A choice is dropped when `context` is gone, the access epoch moved or the drama's source is
// no longer allowed while the dialog was open.
QCoro::Task<> showDramaActions(QPointer<QObject> context, Drama drama, QPointer<LocalStore> store,
                               DramaActionCallbacks callbacks, bool history = false);
