/*
 * Runs command-line tools to completion and turns their output into text, a page count or cleaned
 * lines.
 */
#include "tests/common/Poppler.h"
#include <QProcess>
#include <QRegularExpression>
#include <QtGlobal>

namespace testsupport {

QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // The wait also fails when the program cannot start, so a missing tool warns here and yields
    // an empty string.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("%s: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfText(const QString& pdf)
{
    return runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

QString pdfFonts(const QString& pdf)
{
    return runTool(QStringLiteral("pdffonts"), {pdf});
}

int pdfPages(const QString& pdf)
{
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    // "Pages:          12" gives 12.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QStringList textLines(const QString& text)
{
    QStringList out;
    // Splitting on the form feed too keeps the first line of a page from carrying the page break
    // before it.
    for (const QString& l : text.split(QRegularExpression(QStringLiteral("[\\n\\f]"))))
        if (!l.trimmed().isEmpty())
            out << l.simplified();
    return out;
}

} // namespace testsupport
