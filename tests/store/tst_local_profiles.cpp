/*
 * Checks how stored JSON becomes a LocalProfile and back, and which single profiles and whole user
 * lists are refused. The data tables start from valid JSON built by admin() and user(), spoil one
 * thing and name the expected message. failureOf() turns the outcome into text, with an empty
 * string for success, so accepted and refused rows share one comparison.
 */
#include "core/failures.h"
#include "store/local_profiles.h"

#include <QTest>

#include <functional>

namespace {

const QString kInvalid = QStringLiteral("用户配置无效");

// With a PIN the object carries a salt of 32 and a hash of 64 lower-case hex digits. Without one
// both members are absent, which must read as unprotected.
Json admin(bool pin)
{
    Json object = {{"id", "default"}, {"name", "管理员"}, {"admin", true}, {"sources", Json::array()}};
    if (pin) {
        object["salt"] = "0123456789abcdef0123456789abcdef";
        object["pinHash"] = std::string(64, 'e');
    }
    return object;
}

Json user(const std::string &id)
{
    return {{"id", id}, {"name", "孩子"}, {"admin", false}, {"sources", Json::array({"hongguo"})}};
}

// Catches Failure and what derives from it; another exception escapes and fails the test instead
// of passing for a message.
QString failureOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const Failure &failure) {
        return failure.message();
    }
    return {};
}

} // namespace

class TestLocalProfiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAndWritesOneProfile()
    {
        // The id mixes letters of both cases, a digit, an underscore and a dash, all of which are
        // accepted. The name must come back trimmed and the repeated source once.
        Json stored = user("kid_1-A");
        stored["name"] = "  孩子  ";
        stored["sources"] = Json::array({"hongguo", "hongguo"});
        const LocalProfile profile = LocalProfile::fromJson(stored);
        QCOMPARE(profile.name, QStringLiteral("孩子"));
        QCOMPARE(profile.sources, QStringList{QStringLiteral("hongguo")});
        // user() writes no "download" member, so a missing one reads as true.
        QVERIFY(profile.download);
        QVERIFY(!profile.isProtected());
        QVERIFY(profile.allows(QStringLiteral("hongguo")));
        QVERIFY(!profile.allows(QStringLiteral("other")));
        // The administrator's source list is empty, yet any source is allowed: the admin flag
        // overrides the list.
        QVERIFY(LocalProfile::fromJson(admin(false)).allows(QStringLiteral("anything")));

        const Json written = profile.toJson();
        std::vector<std::string> keys;
        for (auto it = written.begin(); it != written.end(); ++it)
            keys.push_back(it.key());
        // The order is part of the check. It is not alphabetical, so a Json type that sorted its
        // keys would fail here.
        QVERIFY((keys == std::vector<std::string>{"id", "name", "admin", "sources", "download", "salt", "pinHash"}));
        QVERIFY(LocalProfile::fromJson(written) == profile);
        QVERIFY(LocalProfile::fromJson(admin(true)).isProtected());
    }

    void brokenProfiles_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // Two messages are told apart: a wrong kind of id, name or sources gives the general
        // format message, while a bad admin, download or salt gives the profile's own.
        const QString kind = json::defaultFormatMessage();
        // Merged into the profile "kid": the flag belongs to the id "default" alone.
        QTest::newRow("admin flag on another id") << R"({"admin":true})" << kInvalid;
        QTest::newRow("download as text") << R"({"download":"yes"})" << kInvalid;
        QTest::newRow("download null") << R"({"download":null})" << kInvalid;
        QTest::newRow("admin missing") << R"({"admin":null})" << kInvalid;
        QTest::newRow("unknown source") << R"({"sources":["nowhere"]})" << kInvalid;
        QTest::newRow("id with a dot") << R"({"id":"a.b"})" << kInvalid;
        QTest::newRow("id of 65") << (R"({"id":")" + QString(65, u'a') + R"("})") << kInvalid;
        QTest::newRow("empty name") << R"({"name":"   "})" << kInvalid;
        QTest::newRow("name of 41") << (R"({"name":")" + QString(41, u'名') + R"("})") << kInvalid;
        QTest::newRow("salt without hash") << R"({"salt":"0123456789abcdef0123456789abcdef"})" << kInvalid;
        // The hash is valid here, so the capital letters in the salt are the sole reason for
        // refusal.
        QTest::newRow("upper-case salt")
            << (R"({"salt":"0123456789ABCDEF0123456789abcdef","pinHash":")" + QString(64, u'e') + R"("})")
            << kInvalid;
        QTest::newRow("short hash") << R"({"salt":"0123456789abcdef0123456789abcdef","pinHash":"ee"})" << kInvalid;
        QTest::newRow("salt of the wrong kind") << R"({"salt":5})" << kInvalid;
        QTest::newRow("id of the wrong kind") << R"({"id":5})" << kind;
        QTest::newRow("name missing") << R"({"name":null})" << kind;
        QTest::newRow("sources not a list") << R"({"sources":"hongguo"})" << kind;
        QTest::newRow("source of the wrong kind") << R"({"sources":[1]})" << kind;
    }

    // `change` is merged into a valid profile; a null removes the member (except "download", kept as null).
    void brokenProfiles()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Json stored = user("kid");
        const Json changes = Json::parse(change.toStdString());
        for (const auto &[key, value] : changes.items()) {
            // A missing "download" is valid and reads as true, so erasing it would leave nothing
            // to refuse; the null has to stay in the object.
            if (value.is_null() && key != "download")
                stored.erase(key);
            else
                stored[key] = value;
        }
        QCOMPARE(failureOf([&] { (void)LocalProfile::fromJson(stored); }), message);
    }

    // The accepted side of the limit, next to the refused row of 41. Forty of these characters
    // take 120 bytes in UTF-8, so the limit is not counted in bytes.
    void fortyCharacterNamesAreAccepted()
    {
        Json stored = user("kid");
        stored["name"] = QString(40, u'名').toStdString();
        QCOMPARE(LocalProfile::fromJson(stored).name.size(), 40);
    }

    void userLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("message");
        const auto text = [](const Json &list) { return QString::fromStdString(list.dump()); };
        QTest::newRow("administrator alone without PIN") << text(Json::array({admin(false)})) << QString();
        QTest::newRow("two users, protected administrator") << text(Json::array({admin(true), user("kid")}))
                                                            << QString();
        // One administrator may go without a PIN, but a second user makes the PIN compulsory.
        QTest::newRow("two users, administrator without PIN") << text(Json::array({admin(false), user("kid")}))
                                                              << kInvalid;
        QTest::newRow("no administrator") << text(Json::array({user("kid")})) << kInvalid;
        QTest::newRow("empty") << text(Json::array()) << kInvalid;
        QTest::newRow("same id twice") << text(Json::array({admin(true), user("kid"), user("kid")})) << kInvalid;
        // The administrator and kid0 to kid19 make 21 entries with distinct ids, so the count
        // alone is wrong. Dropping kid19 leaves 20, which passes: the administrator counts towards
        // the limit.
        Json twentyOne = Json::array({admin(true)});
        for (int i = 0; i < 20; ++i)
            twentyOne.push_back(user("kid" + std::to_string(i)));
        QTest::newRow("21 users") << text(twentyOne) << kInvalid;
        twentyOne.erase(twentyOne.size() - 1);
        QTest::newRow("20 users") << text(twentyOne) << QString();
        QTest::newRow("not a list") << text(admin(false)) << json::defaultFormatMessage();
        QTest::newRow("entry not an object") << text(Json::array({admin(true), "kid"})) << json::defaultFormatMessage();
    }

    void userLists()
    {
        QFETCH(QString, list);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { (void)readProfiles(Json::parse(list.toStdString())); }), message);
    }
};

QTEST_GUILESS_MAIN(TestLocalProfiles)
#include "tst_local_profiles.moc"
