// The folder removal on names that try to break out of the command: it removes the
// folder and nothing beside it.
#include "TransferTestSupport.h"
#include "transfer/uTvxDCOMFileTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace transfertest;

// DeleteDirByScript hands the work to a detached sh and returns before the folder is gone. The
// tests therefore poll for the result, or wait a fixed time where nothing should happen.
class TstRemovalScript : public QObject
{
    Q_OBJECT

private slots:
    void hostileNames_data();
    void hostileNames();
    void nothingToDo();
};

void TstRemovalScript::hostileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("trailingSlash");
    QTest::newRow("plain") << "Lote7" << false;
    QTest::newRow("trailing separator") << "Lote7" << true;
    QTest::newRow("everything at once") << "-rf & (x) %PATH% 'a' $HOME `id` ;b" << false;
    QTest::newRow("leading dash") << "-x" << true;
    // shellQuote turns this name into ''\'''\''', which sh reads back as two literal quotes; left
    // bare, '' would be an empty word.
    QTest::newRow("only quotes") << "''" << false;
    QTest::newRow("newline and star") << "a\nb *" << false;
}

void TstRemovalScript::hostileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, trailingSlash);
    QTemporaryDir tmp;
    const QString parent = tmp.filePath(QStringLiteral("padre $(touch MAL) 'p'"));
    const QString target = parent + QLatin1Char('/') + name;
    // A folder of the same name deeper down, a neighbour, and a file the name might
    // expand to if it were read by the shell.
    const QString deeper = parent + QStringLiteral("/otra/") + name;
    QVERIFY(QDir().mkpath(target + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(deeper));
    writeFile(target + QStringLiteral("/sub/f.txt"), "x");
    writeFile(deeper + QStringLiteral("/g.txt"), "y");
    writeFile(parent + QStringLiteral("/vecino.txt"), "z");
    // The user's own file of the name a script beside the folder would have had.
    const QString ownScript = QStringLiteral("_") + name + QStringLiteral(".sh");
    writeFile(parent + QLatin1Char('/') + ownScript, "touch MAL\n");

    DeleteDirByScript(trailingSlash ? target + QLatin1Char('/') : target);

    QVERIFY2(waitFor([&] { return !QFileInfo::exists(target); }),
             qPrintable(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ")));
    QCOMPARE(readFile(deeper + QStringLiteral("/g.txt")), QByteArray("y"));
    QCOMPARE(readFile(parent + QStringLiteral("/vecino.txt")), QByteArray("z"));
    QCOMPARE(readFile(parent + QLatin1Char('/') + ownScript), QByteArray("touch MAL\n"));
    QStringList expected{QStringLiteral("otra"), QStringLiteral("vecino.txt"), ownScript};
    expected.sort();
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), expected);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/MAL")));
}

void TstRemovalScript::nothingToDo()
{
    QTemporaryDir tmp;
    // A missing folder, and a path without any '/', do nothing and raise nothing.
    DeleteDirByScript(tmp.filePath(QStringLiteral("no-existe")));
    const QString cwd = QDir::currentPath();
    // With the working directory here, "relativa" does exist, so the call gets past the existence
    // check and returns for want of a '/'.
    QVERIFY(QDir::setCurrent(tmp.path()));
    QVERIFY(QDir().mkdir(QStringLiteral("relativa")));
    DeleteDirByScript(QStringLiteral("relativa"));
    // There is no event to wait for when no script is started; the pause gives one time to show
    // its effects.
    QTest::qWait(300);
    QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("relativa"))).isDir());
    QVERIFY(QDir::setCurrent(cwd));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({QStringLiteral("relativa")}));
}

QTEST_GUILESS_MAIN(TstRemovalScript)
#include "tst_removalscript.moc"
