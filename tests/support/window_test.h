#pragma once

#include "ui/quick_setup.h"

#include <QGuiApplication>
#include <QTest>

// The entry of a test that opens the program's windows: the toolkit set up as the application sets it up.
#define WINDOW_TEST_MAIN(TestClass)                 \
    int main(int argc, char **argv)                 \
    {                                               \
        QuickSetup::beforeApplication();            \
        QGuiApplication app(argc, argv);            \
        QuickSetup::afterApplication(app);          \
        TestClass test;                             \
        return QTest::qExec(&test, argc, argv);     \
    }
