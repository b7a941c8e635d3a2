#pragma once

#include "support/fake_dialogs.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_navigator.h"

namespace test {

// The dialog, file and page services replaced by fakes while this lives; the process's own come back after it.
struct FakeServices {
    FakeDialogs dialogs;
    FakeFileDialogs files;
    FakeNavigator navigator;

    FakeServices()
    {
        Dialogs::setInstance(&dialogs);
        FileDialogs::setInstance(&files);
        PageNavigator::setInstance(&navigator);
    }
    ~FakeServices()
    {
        Dialogs::setInstance(nullptr);
        FileDialogs::setInstance(nullptr);
        PageNavigator::setInstance(nullptr);
    }
    FakeServices(const FakeServices &) = delete;
    FakeServices &operator=(const FakeServices &) = delete;
};

} // namespace test
