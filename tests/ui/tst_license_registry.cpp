/*
 * Feeds hard-wrapped licence texts to reflowedLicenseText and compares each result with the
 * expected text, one table row at a time.
 */
#include "ui/license_registry.h"

#include <QtTest>

class TestLicenseRegistry : public QObject
{
    Q_OBJECT

private slots:
    void reflow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrapped paragraphs join, the blank line stays")
            << "Permission is hereby granted, free of charge,\nto any person.\n\nTHE SOFTWARE IS PROVIDED\n\"AS IS\"."
            << "Permission is hereby granted, free of charge, to any person.\n\nTHE SOFTWARE IS PROVIDED \"AS IS\".";
        // The indented continuation line keeps its own line, so this text comes back unchanged.
        QTest::newRow("numbered clauses keep their lines")
            << "Conditions:\n1. Redistributions of source\n   code must keep this.\n2. Binary forms too."
            << "Conditions:\n1. Redistributions of source\n   code must keep this.\n2. Binary forms too.";
        // The unindented line after "(a) or" joins its item, unlike the indented one in the row
        // above.
        QTest::newRow("bullets and lettered items")
            << "Either\n- this one\n- that one\n(a) or\nthe other" << "Either\n- this one\n- that one\n(a) or the other";
        // The run of line ends before "End" leaves one blank line, and the spaces after "Someone"
        // go.
        QTest::newRow("CRLF, runs of blank lines and edges")
            << "\r\n\r\nCopyright (c) 2021\r\nSomeone   \r\n\r\n\r\n\r\nEnd\r\n\r\n"
            << "Copyright (c) 2021 Someone\n\nEnd";
        // "2.0" opens a line with a digit and a dot but no space after it, and must still join.
        QTest::newRow("a number inside a sentence is no list")
            << "released under version\n2.0 of the licence" << "released under version 2.0 of the licence";
    }

    void reflow()
    {
        QFETCH(QString, text);
        QTEST(reflowedLicenseText(text), "expected");
    }
};

QTEST_GUILESS_MAIN(TestLicenseRegistry)
#include "tst_license_registry.moc"
