#include "rtl/ProgressPrinter.h"

namespace rtl {

QString ProgressPrinter::Line(const QString& step, qint64 processed, qint64 total, const QString& elapsed, bool bar)
{
    const QString counts = total > 0 ? QStringLiteral("%1 de %2").arg(processed).arg(total)
                                     : QStringLiteral("%1").arg(processed);
    QString line;
    if (bar) {
        constexpr int kWidth = 30;
        const int filled = total > 0 ? int(qBound<qint64>(qint64(0), processed * kWidth / total, qint64(kWidth))) : 0;
        line = QStringLiteral("[") + QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.')) +
               QStringLiteral("] ");
    }
    line += counts + QStringLiteral("  ") + elapsed;
    if (!step.trimmed().isEmpty())
        line += QStringLiteral("  ") + step.trimmed();
    return line;
}

void ProgressPrinter::Update(const QString& step, qint64 processed, qint64 total, const QString& elapsed)
{
    if (m_terminal) {
        const QByteArray text = Line(step, processed, total, elapsed, true).toUtf8();
        // \x1b[K clears what a longer earlier line left behind.
        std::fprintf(m_out, "\r%s\x1b[K", text.constData());
        std::fflush(m_out);
        m_drawn = true;
        return;
    }
    // Plain lines: the elapsed time alone does not make a new line.
    const QString key = Line(step, processed, total, QString(), false);
    if (key == m_last)
        return;
    m_last = key;
    std::fprintf(m_out, "%s\n", Line(step, processed, total, elapsed, false).toUtf8().constData());
    std::fflush(m_out);
}

void ProgressPrinter::Clear()
{
    if (m_terminal && m_drawn) {
        std::fputs("\r\x1b[K", m_out);
        std::fflush(m_out);
        m_drawn = false;
    }
}

void ProgressPrinter::Finish()
{
    if (m_terminal && m_drawn) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_drawn = false;
    }
}

} // namespace rtl
