// The error report against the real server and its demo companies: what it prints
// and in which order, read back from the PDF (poppler) and the text export; its
// variables; the copy of a received list; and the server refusing another session.
#include "tests/common/ServerTestEnv.h"
#include "data/ClientDataSet.h"
#include "library/UGnLibre.h"
#include "report/Report.h"
#include "report/Viewer.h"
#include "rtl/SysUtils.h"
#include "server/db/Database.h"
#include "tests/common/Poppler.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace servertest;
using rtl::Variant;

namespace {

const QString kAnaPass = QStringLiteral("Clave-Ana1");
const QString kBetoPass = QStringLiteral("Clave-Beto2");

// A GN_DLOGE row of the company and session, as procesar keeps them.
void insertLogRow(server::Backend& b, qint16 company, qint32 session, qint32 thread, const QString& text)
{
    // Rows go straight into the table, so a test can set up any company, session and thread
    // without a server call. The user columns hold ana even where the session is beto's.
    QSqlQuery q = b.database().query();
    const QVariant now = server::Database::dateValue(rtl::Now());
    // The :H value is bound once and fills both date columns; the keys of the bind list leave out
    // the colon that the SQL has.
    server::Database::exec(
        q,
        "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
        "FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('ana', :H, 'A', :E, :S, 'ana', 'ZNmItzor', :H, :T, :X)",
        {{"H", now}, {"E", int(company)}, {"S", session}, {"T", thread}, {"X", text}});
}

// Builds a received list with one memo column and one row per text. An empty list gives a packet
// that declares the column but holds no row, a case copiarErrores uses.
QString packet(const QString& column, const QStringList& texts)
{
    QList<QList<Variant>> rows;
    for (const QString& t : texts)
        rows.append({Variant(t)});
    return data::WriteDataPacket({data::TFieldDef(column, data::ftMemo)}, rows);
}

// Reads the list from its first row in its current order and leaves the cursor at the end. The
// column is TXT_ERRO, whatever name the text had in the packet it was copied from.
QStringList listTexts(data::TDataSet& list)
{
    QStringList out;
    for (list.First(); !list.Eof(); list.Next())
        out << list.FieldByName("TXT_ERRO")->AsString();
    return out;
}

} // namespace

// One server environment serves the whole class, so users and GN_DLOGE rows outlive the test that
// made them. The tests stay apart because each logs in for its own session and the report takes
// rows by session and company.
class TstRptErrores : public QObject
{
    Q_OBJECT

    std::unique_ptr<Env> m_env;

    // A session of ana (companies 1 and 2) and the companies as the base form holds
    // them, on the chosen company's row.
    struct Session
    {
        // Declared before companies, because members are destroyed in reverse order: the dataset
        // holds a raw pointer to this connection and has to go first. Moving a Session keeps that
        // pointer good, since the connection itself stays where it is on the heap.
        std::unique_ptr<remote::TDCOMConnection> connection;
        qint32 id = 0;
        std::unique_ptr<SClientDataSet> companies;
    };
    // Logs in, keeps the session number and opens the company list over the same connection.
    // Failures end the process with qFatal, because the QVERIFY macros return without a value and
    // cannot be used in a function that returns a Session.
    Session open(const QString& user, const QString& pass, qint16 company)
    {
        Session s;
        s.connection = m_env->connection();
        Variant answer;
        QString error;
        if (login(*s.connection, user, pass, company, &answer, &error) != 0)
            qFatal("login %s: %s", qPrintable(user), qPrintable(error));
        // The first element of the login answer is the session number, the key under which log
        // rows are inserted and reported.
        s.id = answer.at(0).toInt32();
        s.companies = std::make_unique<SClientDataSet>();
        s.companies->SetProviderName("DtsPGnEmpre");
        s.companies->SetRemoteServer(s.connection.get());
        s.companies->Open();
        // Leaves the cursor on the company's row; the report takes the company name and NIT from
        // the current row.
        if (!s.companies->Locate("COD_EMPR", Variant(qint32(company))))
            qFatal("company %d not found", company);
        return s;
    }

    // Gives the library the values the heading and footer print, then starts an empty message
    // list. Messages have to be recorded after this call, as InicLog drops earlier ones.
    static void setUp(TDtmGnLibre& lib, qint16 company)
    {
        lib.gSmCodigoEmpresa = company;
        lib.gStCodUsua = "ana";
        lib.gStCodProg = "ZNmItzor";
        // A single blank asks for the default title, "Reporte Errores", which fixture looks for on
        // the pages. An empty string would print no title.
        lib.gStTituloRpt = " ";
        lib.gStRptDefinicion = "Interfaz contable de enero";
        lib.InicLog();
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<Env>("sqlite");
        // The two users share no company. refusedByTheServer needs that: company 3 is beto's and
        // closed to ana.
        m_env->backend->addUser("ana", kAnaPass, {1, 2}, false, "A");
        m_env->backend->addUser("beto", kBetoPass, {3}, false, "B");
    }
    void cleanupTestCase() { m_env.reset(); }

    // Two client messages (a coded one in bold, one holding < and &), then the log rows
    // of the session by thread, one of them 300 entries long; header and footer on
    // every page.
    void fixture()
    {
        Session s = open("ana", kAnaPass, 2);
        QStringList entries;
        // The 300 entries go into one row, joined by line breaks, so the report has to split a
        // single text into lines and carry it over several pages.
        for (int i = 1; i <= 300; ++i)
            entries << QStringLiteral("<b>%1:</b>  Documento %1 de la cuenta 2505 descuadrado").arg(i);
        // Threads are inserted as 2, 0, 1 and expected as 0, 1, 2, so insertion order cannot pass
        // for the right one.
        insertLogRow(*m_env->backend, 2, s.id, 2, "<b>30:</b>  Tercero 900123 sin cuenta contable");
        insertLogRow(*m_env->backend, 2, s.id, 0, entries.join("\r\n"));
        insertLogRow(*m_env->backend, 2, s.id, 1, "<b>20:</b>  Centro de costo 110 inactivo");
        // Same session but another company; the row below is the same company but another session.
        // Neither text is in the expected lines, so a report that filtered by just one of the two
        // keys would fail.
        insertLogRow(*m_env->backend, 1, s.id, 0, "de otra empresa");
        Session other = open("ana", kAnaPass, 2);
        insertLogRow(*m_env->backend, 2, other.id, 0, "de otra sesión");

        TDtmGnLibre lib;
        setUp(lib, 2);
        // With a code, the message prints as "E01: ..." with the code in bold; GrabarLogQ2Cli
        // takes the text alone. The second message has < and & because entries carry <b> tags, and
        // plain text must not be taken for markup.
        lib.GrabarLogCli(Variant("E01"), "La fecha final es anterior a la inicial");
        lib.GrabarLogQ2Cli("Saldo < 0 & sin tercero en la cuenta 1105");
        report::RecordingReportViewer viewer;
        // While this object lives, reports go to the recording viewer instead of a window. It is
        // declared after the viewer so that it is destroyed first.
        report::ScopedReportViewer scope(&viewer);
        lib.GenerarRptError(s.id, *s.companies, false);
        QCOMPARE(viewer.count(), 1);
        const report::TPreparedReport r = viewer.last();
        QVERIFY(r.Count() >= 3);

        const QString nombre = s.companies->FieldByName("NOM_EMPR")->AsString();
        const QString nit = s.companies->FieldByName("NIT_EMPR")->AsString();
        QCOMPARE(s.companies->FieldByName("COD_EMPR")->AsInteger(), 2); // the cursor stays on the company

        // Body lines, in order, from the text export.
        QStringList expected{"E01: La fecha final es anterior a la inicial",
                             "Saldo < 0 & sin tercero en la cuenta 1105"};
        // arg replaces both %1 marks, so 7 gives "7: Documento 7 de la cuenta 2505 descuadrado".
        // The tags are gone and the two blanks after the code read back as one.
        for (int i = 1; i <= 300; ++i)
            expected << QStringLiteral("%1: Documento %1 de la cuenta 2505 descuadrado").arg(i);
        expected << "20: Centro de costo 110 inactivo"
                 << "30: Tercero 900123 sin cuenta contable";
        // Drops heading and footer lines by their text, leaving the body in one sequence across
        // page breaks. A test message must therefore not hold the company name or start with one
        // of these labels.
        const auto body = [&](const QStringList& lines) {
            QStringList out;
            for (const QString& l : lines)
                if (!l.contains(nombre) && !l.startsWith("NIT: ") && !l.contains(QStringLiteral("Página: ")) &&
                    !l.startsWith("Reporte Errores") && !l.startsWith("Interfaz contable") && !l.startsWith("Hora: ") &&
                    !l.startsWith("ZalmoR: "))
                    out << l;
            return out;
        };
        QCOMPARE(body(testsupport::textLines(r.PlainText())), expected);

        QTemporaryDir dir;
        const QString pdf = dir.filePath("errores.pdf");
        r.ExportToPdf(pdf);
        const QString text = testsupport::pdfText(pdf);
        QCOMPARE(body(testsupport::textLines(text)), expected);
        const QString fecha = rtl::DateToStr(rtl::Now());
        // The line break after the number keeps page 1 from matching "Página: 10". The NIT is
        // escaped because its punctuation would otherwise act as pattern characters.
        for (int p = 1; p <= r.Count(); ++p)
            QVERIFY2(text.contains(QRegularExpression(
                         QStringLiteral("NIT: %1\\s+Página: %2\\n").arg(QRegularExpression::escape(nit)).arg(p))),
                     qPrintable(QStringLiteral("página %1").arg(p)));
        // Equality with the page count means once per page, and no copy in the body.
        QCOMPARE(text.count(nombre), r.Count());
        QCOMPARE(text.count(QRegularExpression("Reporte Errores\\s+Fecha: " + QRegularExpression::escape(fecha))),
                 r.Count());
        QCOMPARE(text.count(QRegularExpression("Interfaz contable de enero\\s+Hora: \\d\\d:\\d\\d:\\d\\d")), r.Count());
        QCOMPARE(text.count(QRegularExpression("ZalmoR: ZNmItzor\\s+Usuario: ana")), r.Count());
        QVERIFY(testsupport::pdfFonts(pdf).contains("LiberationSans-Bold"));

        // The code is bold, the message is not; the logo is centred in its 40 x 25 mm box.
        const report::TPreparedPage& first = r.Pages.at(0);
        // Both start as false, so a missing line or image fails just as a wrong one does.
        bool boldCode = false, logo = false;
        for (const report::TTextLine* l : first.Lines())
            if (l->Text().startsWith("E01:"))
                boldCode = l->Runs.size() == 2 && l->Runs.at(0).Text == "E01:" && l->Runs.at(0).Font.Bold &&
                           !l->Runs.at(1).Font.Bold;
        // The box starts at 10, 10, so its centre is 10 + 40 / 2 = 30 across and 10 + 25 / 2 =
        // 22.5 down. The image is shrunk by 0.01 on each side before the containment test, so
        // rounding at the edge does not fail it.
        for (const report::TPageItem& item : first.Items)
            if (const auto* image = std::get_if<report::TImageItem>(&item))
                logo = !image->Image.isNull() &&
                       QRectF(10, 10, 40, 25).contains(image->Rect.adjusted(0.01, 0.01, -0.01, -0.01)) &&
                       qAbs(image->Rect.center().x() - 30) < 0.01 && qAbs(image->Rect.center().y() - 22.5) < 0.01;
        QVERIFY(boldCode);
        QVERIFY(logo);

        // Page 1 as the user sees it; kept for the documentation when asked to.
        QVERIFY(QProcess::execute("pdftoppm", {"-r", "90", "-f", "1", "-l", "1", "-png", "-singlefile", pdf,
                                               dir.filePath("pagina")}) == 0);
        const QImage png(dir.filePath("pagina.png"));
        // A letter page at 90 dots per inch: 8.5 x 90 = 765 and 11 x 90 = 990.
        QCOMPARE(png.size(), QSize(765, 990));
        const QString docs = qEnvironmentVariable("ZALMOR_DOCS_DIR");
        if (!docs.isEmpty()) {
            // QFile::copy does not overwrite, so the picture of an earlier run has to go first.
            QFile::remove(docs + "/error-report.png");
            QVERIFY(QFile::copy(dir.filePath("pagina.png"), docs + "/error-report.png"));
        }
    }

    // An empty list and no log rows still give one page with header and footer; an
    // empty title leaves its line empty and the description where it was.
    void emptyReport()
    {
        Session s = open("ana", kAnaPass, 1);
        TDtmGnLibre lib;
        setUp(lib, 1);
        // Replaces the single blank from setUp, which would have printed the default title.
        lib.gStTituloRpt = "";
        report::RecordingReportViewer viewer;
        report::ScopedReportViewer scope(&viewer);
        lib.GenerarRptError(s.id, *s.companies, true);
        const report::TPreparedReport r = viewer.last();
        QCOMPARE(r.Count(), 1);
        const QStringList lines = testsupport::textLines(r.PlainText());
        // Company, NIT with page number, date, description with time, and footer. With no title,
        // the third line starts at "Fecha: ".
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines.at(0).startsWith(s.companies->FieldByName("NOM_EMPR")->AsString()));
        QVERIFY(lines.at(1).startsWith("NIT: ") && lines.at(1).endsWith(QStringLiteral("Página: 1")));
        QVERIFY(lines.at(2).startsWith("Fecha: "));
        // The description is 26 characters long; the time follows on the same line and is left out
        // of the comparison.
        QCOMPARE(lines.at(3).left(26), QStringLiteral("Interfaz contable de enero"));
        QCOMPARE(lines.at(4), QStringLiteral("ZalmoR: ZNmItzor Usuario: ana"));
        // The expected top is 10 + 15.97 + 25.4 / 96, about 26.23 mm, where 25.4 / 96 is one pixel
        // at 96 dots per inch. An empty title must not pull the description up.
        for (const report::TTextLine* l : r.Pages.at(0).Lines())
            if (l->Text() == "Interfaz contable de enero")
                QVERIFY(qAbs(l->Top - (10 + 15.97 + 25.4 / 96)) < 0.01);
    }

    void secondReportShowsOnlyTheNewData()
    {
        Session s = open("ana", kAnaPass, 2);
        insertLogRow(*m_env->backend, 2, s.id, 0, "<b>1:</b>  del primer reporte");
        TDtmGnLibre lib;
        setUp(lib, 2);
        // Enough messages to pass one page, so leftovers in the second report would show in its
        // page count as well as in its text.
        for (int i = 0; i < 150; ++i)
            lib.GrabarLogQ2Cli(QStringLiteral("mensaje viejo %1").arg(i));
        report::RecordingReportViewer viewer;
        report::ScopedReportViewer scope(&viewer);
        lib.GenerarRptError(s.id, *s.companies, false);
        QVERIFY(viewer.last().Count() > 1);

        // The report has two sources, the client list and the log table. InicLog empties the first
        // and the DELETE below the second, while the same library object is used again.
        lib.InicLog();
        lib.GrabarLogQ2Cli("mensaje nuevo");
        QSqlQuery q = m_env->backend->database().query();
        server::Database::exec(q, "DELETE FROM GN_DLOGE WHERE RMT_LOGP = :S", {{"S", s.id}});
        lib.GenerarRptError(s.id, *s.companies, false);
        QCOMPARE(viewer.count(), 2);
        const report::TPreparedReport r = viewer.last();
        QCOMPARE(r.Count(), 1);
        const QString text = r.PlainText();
        QVERIFY(text.contains("mensaje nuevo"));
        QVERIFY(!text.contains("viejo"));
        QVERIFY(!text.contains("primer reporte"));
    }

    void variables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("value");
        QTest::newRow("title of one blank") << "gStTituloReporte"
                                            << " "
                                            << "Reporte Errores";
        QTest::newRow("empty title") << "gStTituloReporte"
                                     << ""
                                     << "";
        QTest::newRow("two blanks stay") << "gStTituloReporte"
                                         << "  "
                                         << "  ";
        QTest::newRow("a title as it is") << "gStTituloReporte"
                                          << " Nómina "
                                          << " Nómina ";
        QTest::newRow("user") << "gStCodUsua"
                              << " "
                              << "ana";
        QTest::newRow("program code") << "gStNomProg"
                                      << " "
                                      << "ZNmItzor";
        QTest::newRow("description") << "gStRptDefinicion"
                                     << " "
                                     << "Interfaz contable de enero";
        // RptErroresGetValue leaves the value alone for a name it does not answer, so the "antes"
        // set by variables() comes back.
        QTest::newRow("declared, not answered") << "gStDateFormat"
                                                << " "
                                                << "antes";
        QTest::newRow("names compare exactly") << "gstcodusua"
                                               << " "
                                               << "antes";
    }
    void variables()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, value);
        TDtmGnLibre lib;
        setUp(lib, 1);
        lib.gStTituloRpt = title;
        Variant v("antes");
        lib.RptErroresGetValue(name, v);
        QCOMPARE(v.toString(), value);
    }

    void copiarErrores()
    {
        TDtmGnLibre lib;
        setUp(lib, 1);
        lib.GrabarLogQ2Cli("uno");
        lib.GrabarLogQ2Cli("dos");
        // Longer than the list's text column holds: of the 2000 characters, the first 1024 are
        // kept and no error is raised.
        const QString largo(2000, QLatin1Char('x'));
        // Received rows are added after the two already there, with tags, < and & copied as they
        // are, from column TEX_EROR into TXT_ERRO.
        lib.CopiarErrores(packet("TEX_EROR", {"<b>7:</b>  recibido", "a < b & c", largo}));
        QCOMPARE(listTexts(*lib.CdsRptErrores),
                 QStringList({"uno", "dos", "<b>7:</b>  recibido", "a < b & c", largo.left(1024)}));

        // A packet cut short and one whose row lacks the expected column both throw. The checks
        // that follow show the list back in browse state with its 2 + 3 = 5 rows, so no half-made
        // row stays behind.
        QVERIFY_THROWS_EXCEPTION(data::EDatabaseError, lib.CopiarErrores("<DATAPACKET><METADATA>"));
        QVERIFY_THROWS_EXCEPTION(data::EDatabaseError, lib.CopiarErrores(packet("OTRA", {"sin la columna"})));
        QCOMPARE(lib.CdsRptErrores->State(), data::dsBrowse);
        QCOMPARE(lib.CdsRptErrores->RecordCount(), 5);
        // The column is looked up when a row is read, so a packet with the wrong column and no
        // rows passes without an exception.
        lib.CopiarErrores(packet("OTRA", {})); // no row, nothing to read
        QCOMPARE(lib.CdsRptErrores->RecordCount(), 5);
    }

    // The server refuses another user's session and a company the user may not use;
    // the refusal reaches the caller as it came and no report is shown.
    void refusedByTheServer_data()
    {
        QTest::addColumn<bool>("foreignSession");
        QTest::addColumn<int>("company");
        // Each case breaks one condition and keeps the other: beto's session with a company ana
        // may use, then ana's own session with company 3.
        QTest::newRow("another user's session") << true << 2;
        QTest::newRow("company not allowed") << false << 3;
    }
    void refusedByTheServer()
    {
        QFETCH(bool, foreignSession);
        QFETCH(int, company);
        Session s = open("ana", kAnaPass, 2);
        Session beto = open("beto", kBetoPass, 3);
        // Gives beto's session a real row, so a missing check would have something to return.
        insertLogRow(*m_env->backend, 3, beto.id, 0, "de beto");
        TDtmGnLibre lib;
        // The company asked for comes from the library's variable; the company list stays on
        // company 2 in both cases.
        setUp(lib, qint16(company));
        report::RecordingReportViewer viewer;
        report::ScopedReportViewer scope(&viewer);
        try {
            lib.GenerarRptError(foreignSession ? beto.id : s.id, *s.companies, false);
            QFAIL("the server gave the rows");
        } catch (const remote::EOleException& e) {
            // The server's status code must survive the trip through the library, so a caller can
            // tell a refusal from another failure.
            QCOMPARE(e.code(), grpc::StatusCode::PERMISSION_DENIED);
            QVERIFY(!e.message().isEmpty());
        }
        QCOMPARE(viewer.count(), 0);
    }
};

QTEST_MAIN(TstRptErrores)
#include "tst_rpterrores.moc"
