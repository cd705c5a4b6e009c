// The rules shared by the settings stores: lenient values, loading, and the
// save through a temporary file.
#include "settings_test_support.h"

#include "foundation/settings_file.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include <cstdint>

namespace
{

// One input text and what each of the three converters is expected to return for it.
struct tagIntCase {
    const char *pszText;
    int32_t nSigned;
    uint32_t nUnsigned;
    bool bBool;
};

// Blanks around a number are trimmed. Any other text that is not plain decimal gives 0, including
// "2x", "0x10", "1.0" and "1 2". Negative numbers wrap for the unsigned reader: -1 gives
// 4294967295. 2147483648 is too big for the signed reader (0) but valid unsigned. 4294967296
// overflows both. The boolean is true only for a trimmed 1.
const tagIntCase g_IntCases[] = {
    {"2", 2, 2u, false},
    {" 2 ", 2, 2u, false},
    {"\n\t1\n", 1, 1u, true},
    {"1", 1, 1u, true},
    {"0", 0, 0u, false},
    {"2x", 0, 0u, false},
    {"", 0, 0u, false},
    {"true", 0, 0u, false},
    {"0x10", 0, 0u, false},
    {"1.0", 0, 0u, false},
    {"-1", -1, 4294967295u, false},
    {"-2147483648", INT32_MIN, 2147483648u, false},
    {"2147483647", INT32_MAX, 2147483647u, false},
    {"2147483648", 0, 2147483648u, false},
    {"4294967295", 0, 4294967295u, false},
    {"4294967296", 0, 0u, false},
    {"1 2", 0, 0u, false},
};

TEST(SettingsValues, LenientNumbersAndBooleans)
{
    for (const tagIntCase &c : g_IntCases) {
        const QString strText = QString::fromLatin1(c.pszText);
        // The text is quoted in the message so cases that differ only in blanks can be told apart.
        EXPECT_EQ(SettingsToInt(strText), c.nSigned) << '"' << c.pszText << '"';
        EXPECT_EQ(SettingsToUInt(strText), c.nUnsigned) << '"' << c.pszText << '"';
        EXPECT_EQ(SettingsToBool(strText), c.bBool) << '"' << c.pszText << '"';
    }
}

// Names compare without letter case but must match whole, so AutoStart is not taken for
// AutoStartEnable.
TEST(SettingsValues, KeysMatchWithoutLetterCase)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QByteArray("<configs><autostartENABLE/><AutoStart/></configs>")));
    const QDomElement first = doc.documentElement().firstChildElement();
    EXPECT_TRUE(IsSettingsKey(first, "AutoStartEnable"));
    EXPECT_FALSE(IsSettingsKey(first.nextSiblingElement(), "AutoStartEnable"));
}

using SettingsFile = CSettingsTest;

// A settings document with nLevels elements nested inside "configs".
QByteArray Nested(int nLevels)
{
    // For example, Nested(2) is <configs><a><a>1</a></a></configs>.
    return "<configs>" + QByteArray("<a>").repeated(nLevels) + "1" + QByteArray("</a>").repeated(nLevels) +
           "</configs>";
}

// A file that parses can still fail IsSettingsDocument. The document element must be configs in
// exactly that case, unlike the keys, which match in any case.
TEST_F(SettingsFile, ReadFileReportsMissingUnreadableAndMalformedFiles)
{
    QDomDocument doc;
    EXPECT_FALSE(ReadFile(doc, QStringLiteral("config/none.xml")));
    // A directory cannot be read as a file.
    EXPECT_FALSE(ReadFile(doc, QStringLiteral("config")));
    WriteText(QStringLiteral("config/bad.xml"), "<configs><a>1</b></configs>");
    EXPECT_FALSE(ReadFile(doc, QStringLiteral("config/bad.xml")));
    WriteText(QStringLiteral("config/good.xml"), "<configs><a>1</a></configs>");
    EXPECT_TRUE(ReadFile(doc, QStringLiteral("config/good.xml")));
    // IsSettingsDocument takes the path as well as the document, and is checked here only on
    // documents ReadFile accepted.
    EXPECT_TRUE(IsSettingsDocument(doc, QStringLiteral("config/good.xml")));
    WriteText(QStringLiteral("config/root.xml"), "<Configs><a>1</a></Configs>");
    ASSERT_TRUE(ReadFile(doc, QStringLiteral("config/root.xml")));
    EXPECT_FALSE(IsSettingsDocument(doc, QStringLiteral("config/root.xml")));
}

TEST_F(SettingsFile, ReadFileRefusesDocumentsNestedBeyondTheFormat)
{
    const struct {
        const char *pszName;
        QByteArray abyText;
        bool bLoads;
    } aCase[] = {
        {"a channel file's depth",
         "<configs><channel><num>1</num><name>a<b>c</b></name></channel></configs>", true},
        {"25,000 levels, a crash in a recursive parser", Nested(25000), false},
        {"a hundred levels", Nested(100), false},
        {"entities that expand into nesting",
         "<!DOCTYPE configs [<!ENTITY a \"<a><a><a><a><a>x</a></a></a></a></a>\">"
         "<!ENTITY b \"<b>&a;</b>\">]><configs><c>&b;</c></configs>",
         false},
    };
    // Each case replaces the same file and reads it into a new document, so nothing from an
    // earlier parse carries over.
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        WriteText(QStringLiteral("config/test.xml"), c.abyText);
        QDomDocument doc;
        EXPECT_EQ(ReadFile(doc, QStringLiteral("config/test.xml")), c.bLoads);
    }
}

// Writes a text element and a channel with its num through SaveSettingsFile, using the private
// file mode. The expected output in the next test shows that the save itself adds the declaration
// and the configs element around what the callback writes.
bool SaveTwoValues(const QString &strFirst)
{
    return SaveSettingsFile(
        QStringLiteral("config/test.xml"), QStringLiteral("test_temp.xml"),
        [&strFirst](QXmlStreamWriter &writer) {
            WriteSettingsTextElement(writer, "First", strFirst);
            writer.writeStartElement(QStringLiteral("channel"));
            WriteSettingsTextElement(writer, "num", QStringLiteral("1"));
            writer.writeEndElement();
        },
        SETTINGS_PRIVATE_FILE_MODE);
}

// The markup characters are escaped, and the private mode gives 0600.
TEST_F(SettingsFile, SaveWritesOneElementPerLineWithFourBlanksOfIndent)
{
    ASSERT_TRUE(SaveTwoValues(QStringLiteral("a<b&c")));
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml")),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<configs>\n"
                         "    <First>a&lt;b&amp;c</First>\n"
                         "    <channel>\n"
                         "        <num>1</num>\n"
                         "    </channel>\n"
                         "</configs>\n"));
    EXPECT_EQ(Mode("config/test.xml"), 0600u);
    // Only the target exists afterwards, so the temporary file was renamed into place or removed.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("config/test.xml")});
}

TEST_F(SettingsFile, SaveRemovesStaleTemporaryFilesFirst)
{
    // Both names start with the temporary name test_temp.xml, each followed by a different suffix.
    for (const char *pszStale : {"config/test_temp.xml.k3Jx9QaZ", "config/test_temp.xml.0"}) {
        WriteText(QString::fromLatin1(pszStale), "left over from a crash");
        ASSERT_EQ(chmod(pszStale, 0644), 0);
    }
    ASSERT_TRUE(SaveTwoValues(QStringLiteral("x")));
    EXPECT_EQ(Mode("config/test.xml"), 0600u);
    // Only the target remains, so both stale files were deleted and the new file still got mode
    // 0600.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("config/test.xml")});
}

TEST_F(SettingsFile, FailedSavesKeepTheOldFile)
{
    ASSERT_TRUE(SaveTwoValues(QStringLiteral("old")));
    const QByteArray abyOld = ReadBytes(QStringLiteral("config/test.xml"));

    // A text the file cannot carry never reaches the disk.
    EXPECT_FALSE(SaveTwoValues(QStringLiteral("bad\x01")));
    // \x01 is a character XML 1.0 forbids in text. The unchanged bytes show that not even part of
    // the failed save reached the file.
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml")), abyOld);

    // The settings directory cannot be locked: its lock file's name is taken.
    BlockSaves();
    EXPECT_FALSE(SaveTwoValues(QStringLiteral("new")));
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml")), abyOld);
    // Without this, every later save in the test would keep failing at the lock.
    UnblockSaves();

    // The rename fails: a directory holds the target's name.
    ASSERT_TRUE(QFile::rename(QStringLiteral("config/test.xml"), QStringLiteral("config/old.xml")));
    // The old file is moved aside first, so it can be put back once the directory is gone.
    ASSERT_EQ(mkdir("config/test.xml", 0755), 0);
    ASSERT_EQ(mkdir("config/test.xml/sub", 0755), 0);
    EXPECT_FALSE(SaveTwoValues(QStringLiteral("new")));
    // Only the moved-aside original remains, so no temporary file is left after the failed rename.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("config/old.xml")});
    QDir(QStringLiteral("config/test.xml")).removeRecursively();
    ASSERT_TRUE(QFile::rename(QStringLiteral("config/old.xml"), QStringLiteral("config/test.xml")));

    // The rename fails: the target's directory is gone.
    ASSERT_TRUE(QDir(QStringLiteral("config")).removeRecursively());
    EXPECT_FALSE(SaveTwoValues(QStringLiteral("new")));
    // With the whole directory gone, the failed save must also leave no file anywhere.
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(' ').toStdString();
}

// The file on disk is cut off mid-tag before a save that passes true as its last argument.
TEST_F(SettingsFile, AnUnusableOldFileIsKeptAside)
{
    WriteText(QStringLiteral("config/test.xml"), "<configs><First>hand edit</Fir");
    ASSERT_TRUE(SaveSettingsFile(
        QStringLiteral("config/test.xml"), QStringLiteral("test_temp.xml"),
        [](QXmlStreamWriter &writer) {
            WriteSettingsTextElement(writer, "First", QStringLiteral("1"));
        },
        SETTINGS_FILE_MODE, true));
    // The unparsable file is kept byte for byte under the broken-file suffix, and the new file in
    // its place reads well.
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml" SETTINGS_BROKEN_SUFFIX)),
              QByteArray("<configs><First>hand edit</Fir"));
    QDomDocument doc;
    EXPECT_TRUE(ReadFile(doc, QStringLiteral("config/test.xml")));
}

} // namespace

namespace
{

// The same state object is passed to every save, so each save can tell whether the file on disk
// changed since the one before.
bool SaveValueKnowing(SETTINGS_FILE_STATE *pState, const QString &strValue)
{
    return SaveSettingsFile(
        QStringLiteral("config/test.xml"), QStringLiteral("test_temp.xml"),
        [&strValue](QXmlStreamWriter &writer) { WriteSettingsTextElement(writer, "Value", strValue); },
        SETTINGS_FILE_MODE, pState);
}

TEST_F(SettingsFile, AFileChangedOnDiskIsKeptUnderAFreeNameOrNotReplaced)
{
    SETTINGS_FILE_STATE state;
    ASSERT_TRUE(SaveValueKnowing(&state, QStringLiteral("a")));
    // The first save has nothing on disk to keep, so the report names no kept file.
    EXPECT_TRUE(LastSettingsSaveReport().strKeptFile.isEmpty());

    WriteText(QStringLiteral("config/test.xml"), "outside 1");
    // The outside edit is kept under the .changed name, and the save still succeeds.
    ASSERT_TRUE(SaveValueKnowing(&state, QStringLiteral("b")));
    EXPECT_EQ(LastSettingsSaveReport().strKeptFile, QStringLiteral("config/test.xml.changed"));
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml.changed")), QByteArray("outside 1"));

    // The same bytes again need no second copy.
    WriteText(QStringLiteral("config/test.xml"), "outside 1");
    // Because the bytes equal the copy already kept, the report names that copy again and no
    // .changed.2 is made.
    ASSERT_TRUE(SaveValueKnowing(&state, QStringLiteral("c")));
    EXPECT_EQ(LastSettingsSaveReport().strKeptFile, QStringLiteral("config/test.xml.changed"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("config/test.xml.changed.2")));

    // With every name holding an older copy nothing is replaced, and the
    // reason names the copies to clear.
    for (int i = 2; i <= 9; ++i)
        WriteText(QStringLiteral("config/test.xml.changed.%1").arg(i), QByteArray::number(i));
    WriteText(QStringLiteral("config/test.xml"), "outside 2");
    // .changed plus .changed.2 to .changed.9 make nine names, all holding other bytes. The save is
    // therefore refused, and the outside edit stays in the file.
    EXPECT_FALSE(SaveValueKnowing(&state, QStringLiteral("d")));
    EXPECT_EQ(LastSettingsSaveReport().strError,
              QStringLiteral("it changed on disk, and the 9 kept copies config/test.xml.changed and "
                             "config/test.xml.changed.2 to config/test.xml.changed.9 all hold older copies; "
                             "move or remove them to save"));
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml")), QByteArray("outside 2"));

    // Once they are cleared the save goes through, keeping the change.
    for (int i = 2; i <= 9; ++i)
        ASSERT_TRUE(QFile::remove(QStringLiteral("config/test.xml.changed.%1").arg(i)));
    ASSERT_TRUE(QFile::remove(QStringLiteral("config/test.xml.changed")));
    // With the names free, the save succeeds and the edit is kept under the first name, .changed.
    EXPECT_TRUE(SaveValueKnowing(&state, QStringLiteral("d")));
    EXPECT_EQ(ReadBytes(QStringLiteral("config/test.xml.changed")), QByteArray("outside 2"));
}

} // namespace
