#pragma once
// Progress of a long job of the command-line programs (a run, an import) on standard
// error: a bar redrawn in place on a terminal, plain lines (only when something changed)
// otherwise, so a log file stays readable.
#include <QString>
#include <cstdio>

namespace rtl {

class ProgressPrinter
{
public:
    // terminal: draw a bar with carriage returns; otherwise one line per change.
    ProgressPrinter(FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}

    // step: the server's text for what it is doing; total 0 while it is still counting.
    void Update(const QString& step, qint64 processed, qint64 total, const QString& elapsed);
    // Ends the bar's line so that later messages start on a line of their own.
    void Finish();
    // Removes the bar before a message is written, Update draws it again.
    void Clear();

    // The text of one update, without line end (the bar's width fixed).
    static QString Line(const QString& step, qint64 processed, qint64 total, const QString& elapsed, bool bar);

private:
    FILE* m_out;
    bool m_terminal;
    bool m_drawn = false;
    QString m_last;
};

} // namespace rtl
