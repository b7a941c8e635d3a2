// Every QML text element that shows a bound value declares its format, so that no title, name or message from
// outside is ever drawn as markup: AppText and AppLabel declare plain text, and a raw Text, Label or TextEdit
// must say what it shows.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The source with comments and the insides of string literals blanked out (newlines kept), so that braces and
// words in them count for nothing.
QString masked(const QString &source)
{
    // Characters are only overwritten, never added or removed, so an offset in the result is the
    // same place in the source. The function unformattedTexts relies on this.
    QString out = source;
    enum class In { Code, Line, Block, String } in = In::Code;
    QChar quote;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Read from the source, not from the copy that is being blanked.
        const QChar c = source[i];
        const QChar next = i + 1 < source.size() ? source[i + 1] : QChar();
        switch (in) {
        case In::Code:
            if (c == u'/' && next == u'/')
                in = In::Line;
            else if (c == u'/' && next == u'*')
                in = In::Block;
            else if (c == u'"' || c == u'\'' || c == u'`') {
                in = In::String;
                // Only the same kind of quote ends the string, so an apostrophe between double
                // quotes does not.
                quote = c;
                // The opening quote is left in place, as is the closing one; only what is between
                // them turns into spaces.
                continue;
            } else
                continue;
            // Reached only at the start of a comment. Its second character is blanked on the next
            // pass, in the new state.
            out[i] = u' ';
            break;
        case In::Line:
            if (c == u'\n')
                in = In::Code;
            else
                out[i] = u' ';
            break;
        case In::Block:
            if (c == u'*' && next == u'/') {
                // Both characters of the end mark are handled here and the second is skipped, so
                // that its slash cannot open another comment.
                out[i] = out[i + 1] = u' ';
                ++i;
                in = In::Code;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            break;
        case In::String:
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. An escaped line break is kept, or the line numbers would shift.
            if (c == u'\\' && i + 1 < out.size()) {
                out[i] = u' ';
                if (next != u'\n')
                    out[i + 1] = u' ';
                ++i;
            } else if (c == quote) {
                in = In::Code;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            break;
        }
    }
    return out;
}

// "<line>: <type>" for every Text, Label or TextEdit whose own text is bound to anything but one string
// literal while it declares no textFormat of its own, and for every control of the style that draws its text
// with the style's own label (automatic format) while its text is bound and it brings no contentItem.
QStringList unformattedTexts(const QString &source)
{
    // The lookbehind keeps AppText from matching as Text, and the required brace keeps out enum
    // uses such as Text.ElideRight.
    static const QRegularExpression element(QStringLiteral(
        "(?<![\\w.])(Text|Label|TextEdit|Button|ToolButton|RoundButton|DelayButton|CheckBox|RadioButton|Switch|"
        "TabButton|ItemDelegate|CheckDelegate|RadioDelegate|SwitchDelegate|SwipeDelegate|MenuItem|ToolTip)\\s*\\{"));
    static const QRegularExpression property(QStringLiteral("(?<![\\w.])(text|textFormat|contentItem)\\s*:"));
    // Accepts one double-quoted string that is followed by a semicolon, a closing brace or the end
    // of the line. In "共 " + count the plus sign breaks the match, so the text counts as bound.
    static const QRegularExpression literal(QStringLiteral("^\\s*\"[^\"\\n]*\"\\s*(;|\\}|$)"));
    const QString code = masked(source);
    QStringList found;
    // Nested elements are matches of their own, so each is judged separately from the one around
    // it.
    for (auto it = element.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The scan starts just after the opening brace, hence the depth of 1, and stops when that
        // brace is closed.
        qsizetype end = match.capturedEnd();
        int depth = 1;
        bool bound = false;
        bool formatted = false;
        for (qsizetype i = end; i < code.size() && depth > 0; ++i) {
            if (code[i] == u'{') {
                ++depth;
            } else if (code[i] == u'}') {
                --depth;
            } else if (depth == 1 && (code[i] == u't' || code[i] == u'c') && (i == 0 || !(code[i - 1].isLetterOrNumber() || code[i - 1] == u'.' || code[i - 1] == u'_'))) {
                // The match is tried at this very offset only, not further on, while the
                // lookbehind still sees the character before it.
                const QRegularExpressionMatch name =
                    property.match(code, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
                if (!name.hasMatch())
                    continue;
                // A control with its own contentItem no longer draws its text through the style's
                // label, so it counts like a declared format.
                if (name.captured(1) == u"textFormat" || name.captured(1) == u"contentItem") {
                    formatted = true;
                } else {
                    // The value is read from the source because the masked code has lost what the
                    // string said. Only the rest of this line is looked at, so a value that starts
                    // on the next line counts as bound.
                    qsizetype lineEnd = source.indexOf(u'\n', name.capturedEnd());
                    if (lineEnd < 0)
                        lineEnd = source.size();
                    bound |= !literal.match(source.mid(name.capturedEnd(), lineEnd - name.capturedEnd())).hasMatch();
                }
                // Goes on right after the colon once the loop has added one, so braces inside the
                // value are still counted.
                i = name.capturedEnd() - 1;
            }
        }
        if (bound && !formatted) {
            const int line = int(source.left(match.capturedStart()).count(u'\n')) + 1;
            found.append(QStringLiteral("%1: %2").arg(line).arg(match.captured(1)));
        }
    }
    return found;
}

} // namespace

class TestQmlTextFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The check itself: what it must find and what it must let pass.
    void findsBoundTextsWithoutAFormat_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("bound title") << "Text { text: drama.title }" << QStringList{"1: Text"};
        QTest::newRow("literal joined to a value") << "Label {\n    text: \"共 \" + count\n}" << QStringList{"1: Label"};
        QTest::newRow("selectable text") << "TextEdit { text: settings.message }" << QStringList{"1: TextEdit"};
        QTest::newRow("a literal") << "Text { text: \"标题\" }" << QStringList{};
        QTest::newRow("declared plain") << "Text {\n    textFormat: Text.PlainText\n    text: name\n}" << QStringList{};
        QTest::newRow("declared styled") << "Text { text: row.markup; textFormat: Text.StyledText }" << QStringList{};
        // The inner textFormat is at depth 2 when the Label is scanned, so it is ignored there.
        // The inner Text has no text of its own and is not reported.
        QTest::newRow("the child's format is not the parent's")
            << "Item {\n  Label {\n    text: a\n    Text { textFormat: Text.PlainText }\n  }\n}" << QStringList{"2: Label"};
        // Only the inner element is reported, with its own line, as the outer format does not
        // reach it.
        QTest::newRow("the child's text is its own")
            << "Text {\n  textFormat: Text.PlainText\n  Text { text: b }\n}" << QStringList{"3: Text"};
        QTest::newRow("the app's own components") << "AppText { text: a }\nAppLabel { text: b }" << QStringList{};
        QTest::newRow("in a comment") << "// Text { text: x }\n/* Label { text: y } */" << QStringList{};
        // Unmasked, the first brace would raise the depth and carry the scan into the second
        // element. That one shows a literal and is not reported.
        QTest::newRow("a brace in a string") << "Text { text: \"{\" + x }\nText { text: \"}\" }" << QStringList{"1: Text"};
        QTest::newRow("an enum is no element") << "AppText { elide: Text.ElideRight; text: t }" << QStringList{};
        QTest::newRow("inline component") << "Loader { sourceComponent: Label { text: name } }" << QStringList{"1: Label"};
        QTest::newRow("a menu entry") << "Menu {\n  MenuItem { text: modelData.name }\n}" << QStringList{"2: MenuItem"};
        QTest::newRow("a delegate") << "ItemDelegate {\n  text: model.title\n}" << QStringList{"1: ItemDelegate"};
        QTest::newRow("a tool tip") << "ToolTip { text: card.name }" << QStringList{"1: ToolTip"};
        QTest::newRow("a control with a literal") << "Button { text: \"重新打开\" }" << QStringList{};
        // The control passes through its contentItem, and the AppText in it is not one of the
        // names looked for.
        QTest::newRow("a control with its own content")
            << "Button {\n  text: title\n  contentItem: AppText { text: parent.text }\n}" << QStringList{};
        QTest::newRow("the app's menu entry") << "AppMenuItem { text: modelData.name }" << QStringList{};
    }

    void findsBoundTextsWithoutAFormat()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, found);
        QCOMPARE(unformattedTexts(source), found);
    }

    void everyQmlFileDeclaresItsTextFormats()
    {
        QStringList found;
        int files = 0;
        for (QDirIterator it(QStringLiteral(KAVELIN_SOURCE_DIR "/src"), {QStringLiteral("*.qml")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++files;
            // The sizeof of the directory literal includes its closing null, which makes up for
            // the slash after the directory. With "/a" it is 3, so "/a/src/x.qml" is reported as
            // "src/x.qml".
            for (const QString &place : unformattedTexts(QString::fromUtf8(file.readAll())))
                found.append(path.mid(qsizetype(sizeof(KAVELIN_SOURCE_DIR))) + QLatin1Char(':') + place);
        }
        // Without this, a wrong directory would yield no files and the test would pass with
        // nothing checked.
        QVERIFY(files > 0);
        // Places are gathered from all files first, so one failure lists every one of them.
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("text shown without a declared format (use AppText or "
                                                           "AppLabel):\n") + found.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestQmlTextFormat)
#include "tst_qml_text_format.moc"
