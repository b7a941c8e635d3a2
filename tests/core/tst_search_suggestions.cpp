/*
 * Checks that search suggestions are the texts found in "items", in order: other elements are
 * skipped, an absent list gives none, and an object in its place throws FormatError.
 */
#include "core/failures.h"
#include "core/search_suggestions.h"
#include "support/record_test_support.h"

#include <QTest>

class TestSearchSuggestions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void suggestionsKeepTextsOnly()
    {
        QCOMPARE(searchSuggestions(j(R"({"items":["甲",1,null,{"a":1},"乙"]})")),
                 (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
        QVERIFY(searchSuggestions(j("{}")).isEmpty());
    }

    void suggestionsFailOnAnObject()
    {
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)searchSuggestions(j(R"({"items":{"a":"b"}})")));
    }
};

QTEST_GUILESS_MAIN(TestSearchSuggestions)

#include "tst_search_suggestions.moc"
