// The module's form in the host with a generated month of two million movements (made
// here, not kept), against a znmitzor-server of its own: "Consultar", the grid scrolled
// to the middle and to the end, the count label, the run with its progress, and
// pictures of the window at each step. Prints the time of each step, how long the
// window went without processing its events, and the client's memory: what the
// preview holds per row (goal: at most 300 bytes) and its peak.
//
//   bench_formmonth [--db sqlite|postgres] [--rows N] [--shots DIR]   (pictures: formmonth-DB-*.png in DIR)
//   (offscreen by default; PostgreSQL with ./make.sh with-pg build/bin/bench_formmonth --db postgres)
#include "../common/Month.h"
#include "host/Application.h"
#include "host/DBGrid.h"
#include "host/Dialogs.h"
#include "host/Ugnproce.h"
#include "host/ZRDBQbe.h"
#include "host/app/HostWindow.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "progress/TGauge.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

using bench::die;

// KiB to decimal megabytes, the unit of every memory figure printed: 500000 KiB is 512,000,000
// bytes and prints as 512.0 MB. Differences between two readings go through it too, so the result
// may be negative.
double mb(long kib)
{
    return kib * 1024.0 / 1e6;
}

// The longest time the user-interface thread went without running a 20 ms timer, while
// it was started: a window that does not repaint for that long looks frozen.
class Responsiveness : public QObject
{
public:
    // The timer runs in the thread being measured, so it fires only when that thread's event loop
    // runs. An idle loop still shows gaps of about 20 ms; only figures well above that mean a
    // stall.
    Responsiveness()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        // The same object times several steps one after another, so the worst gap of the step
        // before must not carry over.
        m_worst = 0;
        m_clock.start();
        m_timer.start();
    }
    // The longest gap in seconds, the time since the start included.
    double stop()
    {
        // Closes the gap still open. If a step held the thread from start to end no timeout ran at
        // all, and this call alone records the whole of it: a click that blocks for 4 s gives
        // about 4. start() must have come first, since the clock has no valid reading before it.
        tick();
        m_timer.stop();
        return m_worst / 1e9;
    }

private:
    void tick()
    {
        // The gap is taken before the restart, which would set it back to zero. Only the largest
        // is kept, not their sum.
        m_worst = std::max(m_worst, m_clock.nsecsElapsed());
        m_clock.restart();
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

struct Options
{
    QString db = QStringLiteral("sqlite");
    // main() accepts only multiples of 10, from 10 up; nothing here enforces it.
    qint64 rows = 2000000;
    QString shots = QStringLiteral("."); // where the pictures go
};

// One object serves one run. The steps leave their figures in the members, add their verdicts to
// m_checks, and report() reads them at the end. Neither the lists nor the -1 marks are ever reset,
// so a second run() would mix two sets of results.
class FormMonth
{
public:
    explicit FormMonth(const Options& o) : m_options(o) {}

    int run()
    {
        // The order of the locals in this method is also their order of destruction reversed: the
        // window goes first, then the dialog recorder, the server, and last the database and this
        // folder, which the others use.
        QTemporaryDir dir;
        testsupport::PgDatabase pg{QStringLiteral("zfm_")};
        const bench::Target t = bench::Target::make(m_options.db, dir, pg);
        {
            // The scope ends this process's own backend before the server starts on the same
            // database, so it does not stay open during the measured steps.
            auto backend = server::Backend::open(t.fullSpec(), dir.filePath(QStringLiteral("salida")));
            backend->initSchema();
            bench::prepareMonth(*backend);
            QElapsedTimer fill;
            fill.start();
            bench::fillMonth(*backend, m_options.rows);
            std::printf("%s: %lld movimientos generados en %.1f s\n", qPrintable(t.kind),
                        static_cast<long long>(m_options.rows), fill.elapsed() / 1000.0);
        }
        qputenv("ZALMOR_HOME", QFile::encodeName(dir.path()));
        bench::ServerProcess server(t, dir.path(), dir.filePath(QStringLiteral("salida")), false,
                                    {QStringLiteral("--log-level"), QStringLiteral("quiet")});
        // The login globals are filled before the window opens the module.
        session(server.address());
        host::RecordingDialogService dialogs;
        host::ScopedDialogService scoped(&dialogs);

        hostapp::THostWindow w;
        w.resize(1100, 720);
        w.show();
        if (!w.AbrirModulo(QStringLiteral(CNMITZOR_PLUGIN)))
            die(QStringLiteral("el host no abrió el módulo: %1").arg(dialogs.errors().join(QLatin1Char('\n'))));
        // shot() dereferences this pointer, so it is set before the first picture. It points to a
        // local and is valid only until run() returns.
        m_window = &w;
        auto* form = qobject_cast<TFrmNmItzor*>(w.Forma(0));
        if (!form)
            die(QStringLiteral("el host no muestra la forma del módulo"));
        settle();

        // The order matters: scroll() needs the rows this step loads, and process() starts from
        // the dates and boxes it sets and fills in only the header text and the folder.
        consultar(*form, dialogs);
        scroll(*form);
        process(*form, dialogs, dir.filePath(QStringLiteral("destino")));
        // The module closes while the server is still up; the server ends only when run() returns.
        w.CerrarTodos();
        return report();
    }

private:
    void session(const QString& address)
    {
        gStProtocolo = QStringLiteral("DCOM");
        gStAliasCnx = QStringLiteral("ZALMOR");
        gStParSrv = address;
        gStCodiUsua = bench::kUser;
        gStPassUsua = bench::kPassword;
        gStCodiEmpr = QString::number(bench::kCompany);
        host::Application()->Tag = bench::kCompany;
        // The host's own login, whose session the run's registry rows name.
        remote::TDCOMConnection c;
        // loginTo() writes the session number here. The connection is local and ends with this
        // method; only the number is kept, in gInSessionID.
        qint32 id = 0;
        bench::loginTo(c, address, &id);
        gInSessionID = id;
    }

    void settle()
    {
        // processEvents() handles what is pending and returns without waiting. Handling one event
        // can post others, such as a layout that then asks for a repaint, hence several passes.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    void shot(const QString& name)
    {
        // Runs pending layout and painting first, so the picture shows the current state. When
        // called while a step is being timed, this, the drawing and the saving count in that
        // step's time.
        settle();
        QDir().mkpath(m_options.shots);
        const QString path =
            QDir(m_options.shots).filePath(QStringLiteral("formmonth-%1-%2.png").arg(m_options.db, name));
        if (!m_window->grab().save(path))
            die(QStringLiteral("no se pudo guardar %1").arg(path));
        m_shots << path;
    }

    // Records a verdict without stopping, so one failure does not hide the later ones; m_failed
    // stays set once set and turns the exit code to 1. die() is kept for cases where nothing more
    // can be measured.
    void check(bool ok, const QString& what)
    {
        m_checks << QStringLiteral("%1: %2").arg(what, ok ? QStringLiteral("sí") : QStringLiteral("NO"));
        m_failed |= !ok;
    }

    void consultar(TFrmNmItzor& form, host::RecordingDialogService& dialogs)
    {
        // The dates are typed in the format the rtl settings hold, not a fixed one, so the text
        // follows the configured order of day and month.
        const QString format = rtl::FormatSettings().ShortDateFormat;
        form.EdtFecInic->setText(rtl::FormatDateTime(format, bench::rangeFrom()));
        form.EdtFecFina->setText(rtl::FormatDateTime(format, bench::rangeTo()));
        form.chkNomina->setChecked(true);
        form.chkSegSocial->setChecked(true);
        form.chkParafiscal->setChecked(true);
        form.chkProvisi->setChecked(true);
        shot(QStringLiteral("1-antes"));

        bench::resetPeak();
        // The baseline, read once the form is open and filled in. The held and peak figures are
        // differences from it, so they leave out what the process already used.
        const long before = bench::residentKiB();
        QElapsedTimer t;
        t.start();
        m_ui.start();
        // What the window shows while the month arrives (the opening holds this thread).
        const QMetaObject::Connection during = QObject::connect(form.ZRDBQbe1, &TZRDBQbe::consultando,
                                                                [this](bool active) {
                                                                    // The signal also comes with false, which is
                                                                    // ignored: by then there is no waiting state to
                                                                    // picture.
                                                                    if (active)
                                                                        shot(QStringLiteral("2-consultando"));
                                                                });
        form.ZRDBQbe1->click();
        // Without this, a later query by the form would overwrite picture 2.
        QObject::disconnect(during);
        // The repaint after the data arrives belongs to the wait, so it is handled before the
        // clocks stop.
        settle();
        m_consultaFrozen = m_ui.stop();
        m_consultaS = t.nsecsElapsed() / 1e9;
        // Read after the repaint, so it counts whatever the form keeps once the query is over, the
        // grid's own structures included. The peak below is taken from the same baseline and
        // therefore contains this amount.
        m_heldKiB = bench::residentKiB() - before;
        m_consultaPeakKiB = bench::peakRssKiB() - before;

        SClientDataSet* cds = DtmNmItzor->CdsNmItzor;
        m_count = cds->RecordCount();
        check(dialogs.errors().isEmpty(),
              QStringLiteral("sin errores al consultar %1").arg(dialogs.errors().join(' ')));
        check(m_count == m_options.rows, QStringLiteral("registros en el conjunto %1").arg(m_count));
        // The data set and the grid's model are compared apart: the rows may all have arrived
        // without the grid offering them.
        check(form.DBGFrm->model()->rowCount() == m_options.rows,
              QStringLiteral("filas de la grilla %1").arg(form.DBGFrm->model()->rowCount()));
        const QString label = QStringLiteral("Nro. Registros ( %1)").arg(m_options.rows);
        check(form.LblNroReg->text() == label, QStringLiteral("etiqueta \"%1\"").arg(form.LblNroReg->text()));
        // A label narrower than its size hint would cut the number off, although its text is
        // right.
        check(form.LblNroReg->width() >= form.LblNroReg->sizeHint().width(),
              QStringLiteral("etiqueta entera (%1 de %2 px)")
                  .arg(form.LblNroReg->width())
                  .arg(form.LblNroReg->sizeHint().width()));
        shot(QStringLiteral("3-consulta"));
    }

    // The grid at `row`: the row the middle of its viewport shows, and whether its cells
    // have text.
    void showRow(TDBGrid* grid, int row, const QString& name)
    {
        QElapsedTimer t;
        t.start();
        m_ui.start();
        grid->scrollTo(grid->model()->index(row, 0), QAbstractItemView::PositionAtCenter);
        grid->selectRow(row);
        shot(name);
        // Both calls share these two members, so they end with the slower of the two positions,
        // each figure on its own.
        m_scrollFrozen = std::max(m_scrollFrozen, m_ui.stop());
        m_scrollS = std::max(m_scrollS, t.nsecsElapsed() / 1e9);
        // The index is invalid where the viewport has no cell at its centre; then the checks below
        // fail.
        const QModelIndex shown = grid->indexAt(grid->viewport()->rect().center());
        // The columns the generated month always fills.
        bool filled = shown.isValid();
        for (const char* field : {"NRO_DOCU", "COD_CUEN", "NAT_TRAN", "OBS_ERVA"}) {
            // A column that is absent gives a negative index and fails the check. Once false,
            // `filled` stays false for the remaining fields.
            const int c = grid->Columns().IndexOf(QString::fromLatin1(field));
            filled = filled && c >= 0 && !shown.siblingAtColumn(c).data().toString().trimmed().isEmpty();
        }
        // The last row cannot be centred: at the end of the grid the centre shows a row half a
        // viewport higher. A viewport of 400 px allows 40 rows of difference, while half of it
        // holds 10 rows of 20 px; the margin suffices for rows of 5 px or more.
        check(shown.isValid() && std::abs(shown.row() - row) <= grid->viewport()->height() / 10,
              QStringLiteral("%1: la grilla muestra la fila %2 (pedida %3)").arg(name).arg(shown.row()).arg(row));
        check(filled, QStringLiteral("%1: celdas con texto").arg(name));
    }

    void scroll(TFrmNmItzor& form)
    {
        TDBGrid* grid = form.DBGFrm;
        const int rows = grid->model()->rowCount();
        // With 2,000,000 rows these ask for row indexes 1,000,000 and 1,999,999, counted from
        // zero.
        showRow(grid, rows / 2, QStringLiteral("4-mitad"));
        showRow(grid, rows - 1, QStringLiteral("5-final"));
        // A point just inside the lower left corner, so it falls on the lowest visible row, even
        // one partly shown. An invalid index has row -1 and is reported as row 0.
        const QModelIndex last = grid->indexAt(QPoint(1, grid->viewport()->height() - 2));
        check(last.row() == rows - 1 && grid->verticalScrollBar()->value() == grid->verticalScrollBar()->maximum(),
              QStringLiteral("al final, la última fila visible es la %1 de %2").arg(last.row() + 1).arg(rows));
        grid->scrollToTop();
    }

    void process(TFrmNmItzor& form, host::RecordingDialogService& dialogs, const QString& folder)
    {
        QDir().mkpath(folder);
        form.EdtTexCabe->setText(QStringLiteral("INTERFAZ CONTABLE DE NOMINA"));
        form.EdtFilePath->setText(folder);
        // Drops the dialogs of the query, so the errors and the last message read below belong to
        // the run.
        dialogs.clear();

        // While the run waits: "Actualizar" pressed once the statistics show and again
        // every 3 s, as a user who watches does (polling begins with it, then every 10 s,
        // and the server counts rows only once its query has answered); a picture at the
        // first progress and one at a later poll that moved it, while the statistics
        // still show.
        QElapsedTimer t;
        QTimer watch;
        watch.setInterval(100);
        qint32 firstDone = 0;
        // Lets the first press depend on the 1000 ms condition alone: at 1100 ms the difference is
        // already 4100. The next press then waits until 4100 ms or later.
        qint64 refreshedMs = -3000;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (form.BitBtnActualizar->isVisible() && t.elapsed() > 1000 && t.elapsed() - refreshedMs >= 3000) {
                // Noted before the click, so a tick handled inside it does not press again.
                refreshedMs = t.elapsed();
                if (m_refreshS < 0)
                    m_refreshS = t.nsecsElapsed() / 1e9;
                form.BitBtnActualizar->click();
            }
            const qint32 done = form.GgePorProc->Progress();
            if (m_firstProgressS < 0 && done > 0) {
                // Set before the picture, because shot() processes events; the negative value
                // means that no progress has been seen yet.
                m_firstProgressS = t.nsecsElapsed() / 1e9;
                firstDone = done;
                m_progressText = form.LblItemActual->text();
                shot(QStringLiteral("6-corrida"));
            } else if (m_laterProgressText.isEmpty() && firstDone > 0 && done > firstDone &&
                       form.PgeProceso->currentWidget() == form.TbsProgreso) {
                // A filled text is also the mark that this picture is taken, so the branch runs
                // once.
                m_laterProgressText = form.LblItemActual->text();
                shot(QStringLiteral("7-corrida-despues"));
            }
        });
        bench::resetPeak();
        // The preview is still loaded here, so the run's peak is measured over what it already
        // holds.
        const long before = bench::residentKiB();
        // Started before the watch timer, whose handler reads this clock.
        t.start();
        watch.start();
        m_ui.start();
        // Returns when the run is over. The watch handler gets its turns only while the form
        // processes events inside this call.
        form.BitBtnAcepta->click();
        m_runFrozen = m_ui.stop();
        // Stopped before the next picture, whose event processing could otherwise run the handler
        // again.
        watch.stop();
        m_runS = t.nsecsElapsed() / 1e9;
        m_runPeakKiB = bench::peakRssKiB() - before;
        shot(QStringLiteral("8-terminado"));

        static const QRegularExpression done(QStringLiteral("Registros procesados: (\\d+) de (\\d+)\rProceso Terminado "
                                                            "Exitosamente"));
        // With no dialog recorded the text is empty, the pattern does not match and the check
        // fails, as it does for any other final message.
        const QString last = dialogs.entries().isEmpty() ? QString() : dialogs.entries().last().text;
        const QRegularExpressionMatch m = done.match(last);
        // Only the first number, the records processed, is compared with the rows generated.
        check(m.hasMatch() && m.captured(1).toLongLong() == m_options.rows,
              QStringLiteral("la corrida terminó: \"%1\"")
                  .arg(QString(last).replace(QLatin1Char('\r'), QLatin1Char(' '))));
        // A run shorter than the wait for the server's count has no progress to show.
        if (m_runS > 3)
            check(m_firstProgressS >= 0, QStringLiteral("la barra de progreso avanzó durante la corrida"));
        else
            m_checks << QStringLiteral("la corrida duró menos de 3 s: no hubo avance que ver");
        check(dialogs.errors().isEmpty(),
              QStringLiteral("sin errores en la corrida %1").arg(dialogs.errors().join(' ')));
        const QStringList local = QDir(folder).entryList(QDir::Files);
        check(local.size() == 2, QStringLiteral("archivos descargados: %1").arg(local.join(QStringLiteral(", "))));
    }

    int report()
    {
        // For example, 500000 KiB held for 2,000,000 rows are 256 bytes per row. An empty result
        // gives 0 instead of dividing by zero.
        const double perRow = m_count > 0 ? m_heldKiB * 1024.0 / double(m_count) : 0;
        std::printf("%s: la forma del módulo en el host, %lld movimientos\n", qPrintable(m_options.db),
                    static_cast<long long>(m_options.rows));
        std::printf("  Consultar        %6.2f s, la ventana sin atender eventos %.2f s\n", m_consultaS,
                    m_consultaFrozen);
        std::printf("  desplazar        %6.2f s el más lento (mitad, final), sin atender eventos %.2f s\n", m_scrollS,
                    m_scrollFrozen);
        // A time of -1.00 here means that the event never came during the run.
        std::printf("  corrida          %6.2f s, \"Actualizar\" desde los %.2f s, primer avance a los %.2f s (\"%s\"), "
                    "después \"%s\", sin atender eventos %.2f s (cada sondeo del monitor la detiene)\n",
                    m_runS, m_refreshS, m_firstProgressS, qPrintable(m_progressText), qPrintable(m_laterProgressText),
                    m_runFrozen);
        // Below a million rows what the form holds besides the rows weighs in the figure.
        const bool goal = m_count >= 1000000;
        std::printf("  memoria          la vista previa retiene %.1f MB, %.0f bytes por fila (meta <= 300 desde un "
                    "millón de filas): %s; pico al consultar %.1f MB, en la corrida %.1f MB sobre lo retenido\n",
                    mb(m_heldKiB), perRow,
                    !goal           ? "-"
                    : perRow <= 300 ? "met"
                                    : "NOT MET",
                    mb(m_consultaPeakKiB), mb(m_runPeakKiB));
        for (const QString& c : m_checks)
            std::printf("  %s\n", qPrintable(c));
        for (const QString& s : m_shots)
            std::printf("  imagen %s\n", qPrintable(s));
        std::fflush(stdout);
        // The memory goal counts only from a million rows up; a failed check gives 1 at any size.
        return m_failed || (goal && perRow > 300) ? 1 : 0;
    }

    Options m_options;
    hostapp::THostWindow* m_window = nullptr;
    Responsiveness m_ui;
    QStringList m_checks, m_shots;
    bool m_failed = false;
    qint64 m_count = 0;
    long m_heldKiB = 0, m_consultaPeakKiB = 0, m_runPeakKiB = 0;
    double m_consultaS = 0, m_consultaFrozen = 0, m_scrollS = 0, m_scrollFrozen = 0;
    // The first two start at zero; the last two start at -1, as "not seen yet", since the watch
    // handler tests for it.
    double m_runS = 0, m_runFrozen = 0, m_refreshS = -1, m_firstProgressS = -1;
    QString m_progressText, m_laterProgressText;
};

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Read from the application, which has by now taken out the options Qt itself recognises.
    const QStringList args = app.arguments().mid(1);
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        // Options come in pairs. Past the end this gives an empty text, which each option refuses,
        // so a trailing "--rows" ends in the usage message.
        const QString value = args.value(i + 1);
        bool ok = true;
        if (args[i] == QLatin1String("--db") &&
            (value == QLatin1String("sqlite") || value == QLatin1String("postgres")))
            o.db = value;
        else if (args[i] == QLatin1String("--rows"))
            o.rows = value.toLongLong(&ok);
        else if (args[i] == QLatin1String("--shots") && !value.isEmpty())
            o.shots = value;
        else
            ok = false;
        // Checked after each pair, so "--rows 25" stops at once with code 2, as does an unknown
        // option or database name.
        if (!ok || o.rows < 10 || o.rows % 10 != 0) {
            std::fprintf(stderr, "uso: bench_formmonth [--db sqlite|postgres] [--rows N] [--shots CARPETA] "
                                 "(N múltiplo de 10)\n");
            return 2;
        }
        ++i;
    }
    if (o.db == QLatin1String("postgres") && qEnvironmentVariable("ZALMOR_TEST_PG").isEmpty()) {
        std::fprintf(stderr, "bench_formmonth: sin ZALMOR_TEST_PG (./make.sh with-pg build/bin/bench_formmonth "
                             "--db postgres)\n");
        return 2;
    }
    try {
        // If a step throws, the object and the locals of run() are destroyed before the handler
        // prints, so the window and the server are gone by then.
        return FormMonth(o).run();
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "bench_formmonth: %s\n", e.message().toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_formmonth: %s\n", e.what());
        return 1;
    }
}
