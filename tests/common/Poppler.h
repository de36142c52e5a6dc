#pragma once
// Reading PDFs back in tests with poppler's command-line tools.
#include <QString>
#include <QStringList>

namespace testsupport {

// A tool's standard output; a failure is warned about and gives what it printed.
QString runTool(const QString& program, const QStringList& args);

// The text of a PDF laid out as on the page (pages end with a form feed).
QString pdfText(const QString& pdf);
QString pdfFonts(const QString& pdf);
// Its page count, -1 when pdfinfo names none.
int pdfPages(const QString& pdf);

// The lines that hold text, blanks simplified (a PDF keeps positions, not blanks).
QStringList textLines(const QString& text);

} // namespace testsupport
