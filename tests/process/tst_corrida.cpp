// The whole run from the process form's accept button, offscreen, against the real
// server: messages, counts, the downloaded file, the cleanups, and what happens when
// the server, the folder or the user gets in the way while the run waits.
#include "tests/common/RunForm.h"
#include "tests/common/RunServer.h"
#include "host/Application.h"
#include "host/DBGrid.h"
#include "host/Dialogs.h"
#include "library/UGnLibre.h"
#include "process/Corrida.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "progress/UEstProc.h"
#include "report/Viewer.h"
#include "rtl/SysUtils.h"
#include "server/db/Statements.h"
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

using namespace runtest;
using host::RecordingDialogService;
using rtl::Variant;

namespace {

// The box shown when a run starts, compared whole. Its lines are separated by a bare \r, as in the
// two result patterns below.
const QString kInfo = QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"Estadísticas del "
                                     "Proceso\".\rUna vez terminado el proceso se indicará la finalización del mismo.");
// Captures the records processed and the total. This text has no blank before the first colon and
// the failure text has one, so neither pattern can match the other's box.
const QRegularExpression kExito(
    QStringLiteral("^Tiempo Total: \\d+D:\\d+H:\\d+M:\\d+S\\.\rRegistros procesados: (\\d+) de (\\d+)\r"
                   "Proceso Terminado Exitosamente\\.$"));
const QRegularExpression kFallo(
    QStringLiteral("^Tiempo Total : \\d+D:\\d+H:\\d+M:\\d+S\\.\rRegistros procesados: (\\d+) de (\\d+)\r"
                   "Proceso Terminado con Errores\\. Ver Detalle\\.$"));

// Hidden and system entries are listed too, so a leftover partial file would show up in the
// counts. Sorting by name keeps comparisons with a fixed list stable.
QStringList files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The marker text keeps a file that cannot be opened from comparing equal to an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<sin archivo>");
}

// Counts by company and session together, since the tests put rows of two companies under one
// session.
int registryRows(server::Database& db, qint32 company, qint32 session)
{
    QSqlQuery q = db.query();
    server::Database::exec(q, "SELECT COUNT(*) FROM GN_RGPRO WHERE COD_EMPR = :E AND RMT_IPRO = :S",
                           {{"E", company}, {"S", session}});
    q.next();
    return q.value(0).toInt();
}

// Plants a row as an earlier run would have left it. Its counts of 3 differ from the 4 movements
// of balanced(), so a test can tell which row a result box was read from.
void insertRegistryRow(server::Database& db, qint32 company, qint32 session)
{
    QSqlQuery q = db.query();
    server::Database::exec(q,
                           "INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, "
                           "COD_PROG, RES_RGPR, DES_RGPR, NUM_RGPR) VALUES (:S, :E, 0, 'ANTERIOR', 3, :U, "
                           "'ZNmItzor', '1', 'Corrida anterior', 3)",
                           {{"S", session}, {"E", company}, {"U", kUser}});
}

} // namespace

class TstCorrida : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    RecordingDialogService m_dialogs;
    std::unique_ptr<host::ScopedDialogService> m_scoped;
    // Guarded pointers, because unloadDuringRun has the instances freed by the run itself; they
    // then read as null and unload has nothing left to delete.
    QPointer<TFrmNmItzor> m_form;
    QPointer<TDtmGnLibre> m_libreria;
    QPointer<TDtmNmItzor> m_movimientos;

    // The module as its load leaves it, logged in to the test server, with January's
    // preview open and every parameter of a run filled in.
    bool load(const QString& db, const QString& protocolo = QStringLiteral("DCOM"), const QList<Mov>& movs = balanced())
    {
        // Returns before anything is built, so the caller can skip the row and unload finds only
        // null pointers.
        if (db == QLatin1String("postgres") && testsupport::pgUrl().isEmpty())
            return false;
        m_server = std::make_unique<Server>(db, movs);
        m_server->session(protocolo);
        // The session comes from a real login, which needs the globals set just above. Requests,
        // registry rows and log rows are all keyed by it.
        gInSessionID = m_server->hostSession();
        host::Application()->Tag = kEmpresa;
        m_dir = std::make_unique<QTemporaryDir>();
        // A subfolder, so that a test can remove the destination while the temporary directory
        // around it stays.
        m_folder = m_dir->filePath(QStringLiteral("destino"));
        QDir().mkpath(m_folder);

        m_movimientos = DtmNmItzor = new TDtmNmItzor;
        m_libreria = DtmGnLibre = new TDtmGnLibre;
        m_form = FrmNmItzor = new TFrmNmItzor;
        m_form->FormCreate(m_form);
        // Must precede fillForm, which opens the preview through this connection.
        DtmNmItzor->CdsNmItzor->SetRemoteServer(m_form->DCOMCnction);
        // The form is given a size and shown so that its layout is real: queryDuringRun measures
        // where a button lies.
        m_form->resize(900, 640);
        m_form->show();

        fillForm(*m_form, m_folder);
        // Drops any box raised while loading, so that entry 0 is the first box of the run.
        m_dialogs.clear();
        return true;
    }

    // Takes the monitor and the form down before the data modules, and the server after all its
    // clients. It also has to work when load returned early or when the test has already released
    // the monitor and the instances.
    void unload()
    {
        LiberarEstadoProceso();
        delete m_form.data();
        delete m_libreria.data();
        delete m_movimientos.data();
        m_server.reset();
        m_dir.reset();
    }

    // The slot runs inside click(), so this returns after the run has ended, result box and
    // download included.
    void accept() { m_form->BitBtnAcepta->click(); }

    // Call it before accept(): it just installs the procesar wrapper, and the action runs later,
    // inside the run. Actions may capture a test's locals by reference because accept() does not
    // return before then.
    void duringWait(std::function<void()> action) { runtest::duringWait(*m_server, m_form->BitBtnAcepta, action); }

    // The file procesar writes for the request this form sends, asked for directly.
    QByteArray directFile(int fileType, int separator)
    {
        const auto c = m_server->connect();
        // Payroll alone, matching the one box that fillForm checks; with the same dates and header
        // text the two files can be compared byte for byte.
        server::statements::MovementTypes t;
        t.nomina = true;
        Variant in = servertest::dataIn(gInSessionID, server::statements::canonicalMovementText(t),
                                        rtl::EncodeDate(2024, 1, 1), rtl::EncodeDate(2024, 1, 31), fileType, separator,
                                        QStringLiteral("INTERFAZ CONTABLE ENERO"));
        // procesar answers through this argument: element 0 of the list is the path of the file it
        // wrote, readable here because the server runs in this process.
        Variant out(QList<Variant>{});
        QString error;
        c->AppServer().Call(QStringLiteral("procesar"), in, out, error);
        const QString path = out.at(0).toString();
        const QByteArray bytes = readAll(path);
        QFile::remove(path);
        return bytes;
    }

    QString serverFolder() { return m_server->env.backend->userFolder(kUser); }

private slots:
    // The dialog service is in place before load, so boxes are recorded from the start and no
    // modal box blocks the test.
    void init()
    {
        m_scoped = std::make_unique<host::ScopedDialogService>(&m_dialogs);
        m_dialogs.clear();
    }
    void cleanup()
    {
        // The module goes first, while the recording service is still there for anything it might
        // display.
        unload();
        m_scoped.reset();
    }

    void success_data();
    void success();
    void refusedLogin();
    void loginTextKeptByProcesar();
    void unbalancedDocument();
    void noFileNamed();
    void serverFileGoneBeforeDownload_data();
    void serverFileGoneBeforeDownload();
    void folderRemovedDuringRun();
    void writeFailsAfterOpen();
    void queryDuringRun();
    void companyChangeDuringRun();
    void unloadDuringRun();
    void quitDoesNotEndWait();
    void monthOfManyChunks();
};

void TstCorrida::success_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("protocolo");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("separator");
    QTest::addColumn<bool>("trailingSlash");
    QTest::newRow("sqlite txt tab") << "sqlite"
                                    << "DCOM" << 0 << 0 << false;
    QTest::newRow("postgres csv semicolon") << "postgres"
                                            << "DCOM" << 1 << 1 << false;
    // The protocol is compared with case: "dcom" is not "DCOM", so this row goes through the
    // in-process bridge.
    QTest::newRow("bridge dcom") << "sqlite"
                                 << "dcom" << 0 << 3 << false;
    QTest::newRow("folder ending in /") << "sqlite"
                                        << "DCOM" << 1 << 2 << true;
}

void TstCorrida::success()
{
    QFETCH(QString, db);
    QFETCH(QString, protocolo);
    QFETCH(int, fileType);
    QFETCH(int, separator);
    QFETCH(bool, trailingSlash);
    if (!load(db, protocolo))
        ZALMOR_REQUIRE_PG();
    m_form->rdgFileExt->SetItemIndex(fileType);
    m_form->rdgSeparador->SetItemIndex(separator);
    if (trailingSlash)
        m_form->EdtFilePath->setText(m_folder + QLatin1Char('/'));
    insertRegistryRow(m_server->db(), kEmpresa, gInSessionID);

    accept();

    QCOMPARE(m_dialogs.errors(), QStringList());
    const QList<RecordingDialogService::Entry> e = m_dialogs.entries();
    QCOMPARE(e.size(), 2);
    QCOMPARE(e[0].title, QStringLiteral("Interfaz TZOR"));
    QCOMPARE(e[0].text, kInfo);
    QCOMPARE(e[0].icon, host::MsgIcon::Information);
    QCOMPARE(e[1].title, QStringLiteral("Interfaz TZOR"));
    QCOMPARE(e[1].icon, host::MsgIcon::Information);
    const QRegularExpressionMatch m = kExito.match(e[1].text);
    QVERIFY2(m.hasMatch(), qPrintable(e[1].text));

    // One file, under the server's name, byte for byte what procesar writes, and its
    // control beside it; neither stays on the server.
    const QStringList local = files(m_folder);
    QCOMPARE(local.size(), 2);
    QVERIFY(local[0].startsWith(QStringLiteral("ITZOR_7_20240101_20240131_")));
    QVERIFY(local[0].endsWith(fileType == 0 ? QStringLiteral(".txt") : QStringLiteral(".csv")));
    QCOMPARE(local[1], local[0] + QStringLiteral(".control.json"));
    QCOMPARE(files(serverFolder()), QStringList());
    QCOMPARE(registryRows(m_server->db(), kEmpresa, gInSessionID), 0);
    const QByteArray bytes = readAll(QDir(m_folder).filePath(local[0]));
    QCOMPARE(bytes, directFile(fileType, separator));
    const QJsonObject control = QJsonDocument::fromJson(readAll(QDir(m_folder).filePath(local[1]))).object();
    QCOMPARE(control[QStringLiteral("archivo")].toString(), local[0]);
    QCOMPARE(control[QStringLiteral("sha256")].toString(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    const int rows = int(bytes.count('\n')) - 1;
    QCOMPARE(m.captured(1).toInt(), rows);
    QCOMPARE(m.captured(2).toInt(), rows);

    QVERIFY(!m_movimientos->CdsNmItzor->Active());
    QVERIFY(m_form->BitBtnAcepta->isEnabled());
    QVERIFY(!m_form->BitBtnErrores->isEnabled());
    QVERIFY(!m_form->PgeProceso->isTabVisible(m_form->PgeProceso->indexOf(m_form->TbsProgreso)));
    QVERIFY(m_form->gDtHorInic > rtl::EncodeDate(2024, 1, 1));
}

void TstCorrida::refusedLogin()
{
    load(QStringLiteral("sqlite"));
    insertRegistryRow(m_server->db(), kEmpresa, gInSessionID);
    gStPassUsua = QStringLiteral("clave-cambiada"); // the worker logs in anew

    accept();

    QCOMPARE(m_server->procesarCalls(), 0);
    QCOMPARE(m_dialogs.errors(), QStringList());
    const QStringList msgs = m_dialogs.messages();
    QCOMPARE(msgs.size(), 2);
    const QRegularExpressionMatch m = kFallo.match(msgs[1]);
    QVERIFY2(m.hasMatch(), qPrintable(msgs[1]));
    QCOMPARE(m_dialogs.entries()[1].icon, host::MsgIcon::Error);
    // The registry row was left by an earlier run: Progreso counts it, then it goes.
    QCOMPARE(m.captured(1), QStringLiteral("3"));
    QCOMPARE(m.captured(2), QStringLiteral("3"));
    QVERIFY(m_form->BitBtnErrores->isEnabled());
    QVERIFY(m_form->BitBtnAcepta->isEnabled());
    QCOMPARE(files(m_folder), QStringList());
    QCOMPARE(registryRows(m_server->db(), kEmpresa, gInSessionID), 0);

    // "Ver Detalle": the errors button's report says why.
    report::RecordingReportViewer viewer;
    report::ScopedReportViewer scoped(&viewer);
    m_form->BitBtnErrores->click();
    QCOMPARE(viewer.count(), 1);
    QVERIFY2(viewer.last().PlainText().contains(
                 QStringLiteral("Error en la ejecución del hilo de Liquidación: Error al iniciar sesión: ")),
             qPrintable(viewer.last().PlainText()));
}

// The login's text reaches procesar, which keeps it: the run failed, and the file it
// wrote still comes down.
void TstCorrida::loginTextKeptByProcesar()
{
    load(QStringLiteral("sqlite"));
    m_server->setLogin([](server::CallContext& ctx, QList<Variant>& args, const server::MethodFn& real) {
        const Variant r = real(ctx, args);
        args[2] = Variant(QStringLiteral("Su clave vence en 3 días"));
        return r;
    });
    auto received = std::make_shared<QString>();
    m_server->setProcesar([received](server::CallContext& ctx, QList<Variant>& args, const server::MethodFn& real) {
        *received = args[2].toString();
        const Variant r = real(ctx, args);
        args[2] = Variant(*received);
        return r;
    });

    accept();

    QCOMPARE(*received, QStringLiteral("Su clave vence en 3 días"));
    const QStringList msgs = m_dialogs.messages();
    QCOMPARE(msgs.size(), 2);
    QVERIFY2(kFallo.match(msgs[1]).hasMatch(), qPrintable(msgs[1]));
    QVERIFY(m_form->BitBtnErrores->isEnabled());
    QCOMPARE(files(m_folder).size(), 2);
    report::RecordingReportViewer viewer;
    report::ScopedReportViewer scoped(&viewer);
    m_form->BitBtnErrores->click();
    QVERIFY2(viewer.count() == 1 && viewer.last().PlainText().contains(QStringLiteral("Su clave vence en 3 días")),
             qPrintable(viewer.count() ? viewer.last().PlainText() : QString()));
}

void TstCorrida::unbalancedDocument()
{
    load(QStringLiteral("sqlite"), QStringLiteral("DCOM"),
         {{"D1", "D", 1500.25, "NOMINA"},
          {"D1", "C", 1500.25, "NOMINA"},
          {"D9", "D", 700, "NOMINA"},
          {"D9", "C", 650, "NOMINA"}});

    accept();

    const QStringList msgs = m_dialogs.messages();
    QCOMPARE(msgs.size(), 2);
    const QRegularExpressionMatch m = kFallo.match(msgs[1]);
    QVERIFY2(m.hasMatch(), qPrintable(msgs[1]));
    QCOMPARE(m.captured(1), QStringLiteral("4"));
    QVERIFY(m_form->BitBtnErrores->isEnabled());
    QCOMPARE(files(m_folder).size(), 2);
    QCOMPARE(files(serverFolder()), QStringList());

    // What the errors button reports: the session's log rows name the document.
    QSqlQuery q = m_server->db().query();
    server::Database::exec(q, "SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = :S AND COD_EMPR = 7",
                           {{"S", gInSessionID}});
    QVERIFY(q.next());
    QVERIFY2(q.value(0).toString().contains(QStringLiteral("D9")), qPrintable(q.value(0).toString()));
}

void TstCorrida::noFileNamed()
{
    load(QStringLiteral("sqlite"));
    // The real method is not called. The answer has a zero result and no text, which counts as
    // success, and a list whose single entry names no file, so there is nothing to download.
    m_server->setProcesar([](server::CallContext&, QList<Variant>& args, const server::MethodFn&) {
        args[1] = Variant(QList<Variant>{Variant(QString())});
        args[2] = Variant(QString());
        return Variant(qint32(0));
    });

    accept();

    const QStringList msgs = m_dialogs.messages();
    QCOMPARE(msgs.size(), 2);
    QVERIFY2(kExito.match(msgs[1]).hasMatch(), qPrintable(msgs[1]));
    QCOMPARE(m_dialogs.errors(), QStringList());
    QCOMPARE(files(m_folder), QStringList());
}

void TstCorrida::serverFileGoneBeforeDownload_data()
{
    QTest::addColumn<QString>("gone");
    QTest::newRow("the file") << QString();
    QTest::newRow("its control") << QStringLiteral(".control.json");
}

// The server no longer has the file, or its control: the plain message after the result
// box, nothing in the folder, what is left stays on the server, and the run still succeeded.
void TstCorrida::serverFileGoneBeforeDownload()
{
    QFETCH(QString, gone);
    load(QStringLiteral("sqlite"));
    m_server->setProcesar([gone](server::CallContext& ctx, QList<Variant>& args, const server::MethodFn& real) {
        const Variant r = real(ctx, args);
        QFile::remove(args[1].at(0).toString() + gone);
        return r;
    });

    accept();

    const QList<RecordingDialogService::Entry> e = m_dialogs.entries();
    QCOMPARE(e.size(), 3);
    QVERIFY2(kExito.match(e[1].text).hasMatch(), qPrintable(e[1].text));
    QVERIFY2(e[2].text.startsWith(QStringLiteral("Error al recuperar el archivo: ")), qPrintable(e[2].text));
    QVERIFY(e[2].text.size() > QStringLiteral("Error al recuperar el archivo: ").size());
    QCOMPARE(e[2].icon, host::MsgIcon::None);
    QVERIFY(!m_form->BitBtnErrores->isEnabled());
    QCOMPARE(files(m_folder), QStringList());
    QCOMPARE(files(serverFolder()).size(), 1);
}

// The local write fails: the error display comes after the cleanups, and the server
// keeps its copy.
void TstCorrida::folderRemovedDuringRun()
{
    load(QStringLiteral("sqlite"));
    const QString folder = m_folder;
    duringWait([folder] { QDir(folder).removeRecursively(); });

    accept();

    const QStringList errors = m_dialogs.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(!errors[0].isEmpty(), "el error del archivo local no tiene texto");
    QVERIFY2(kExito.match(m_dialogs.messages().value(1)).hasMatch(), qPrintable(m_dialogs.messages().value(1)));
    QCOMPARE(m_dialogs.entries().last().kind, RecordingDialogService::Kind::Error);
    QVERIFY(!QDir(folder).exists());
    QCOMPARE(files(serverFolder()).size(), 2);
    QVERIFY(m_form->BitBtnAcepta->isEnabled());
    QVERIFY(!m_movimientos->CdsNmItzor->Active());
    QCOMPARE(registryRows(m_server->db(), kEmpresa, gInSessionID), 0);
}

// A write refused after the file was opened leaves neither a partial file nor the
// older file of that name changed. The server's database is PostgreSQL, so the size
// limit of this process touches only the download.
void TstCorrida::writeFailsAfterOpen()
{
    if (!load(QStringLiteral("postgres")))
        ZALMOR_REQUIRE_PG();
    const QByteArray older("archivo anterior\n");
    {
        QFile f(QDir(m_folder).filePath(QStringLiteral("ITZOR_ENERO.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(older);
    }
    rlimit before{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    const auto undo = [before] {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_DFL);
    };
    auto restore = qScopeGuard(undo);
    std::signal(SIGXFSZ, SIG_IGN);
    m_server->setProcesar([before](server::CallContext& ctx, QList<Variant>& args, const server::MethodFn& real) {
        const Variant r = real(ctx, args);
        // The same name as the file already in the folder.
        const QString written = args[1].at(0).toString();
        const QString renamed = QFileInfo(written).dir().filePath(QStringLiteral("ITZOR_ENERO.txt"));
        QFile::rename(written, renamed);
        QFile::rename(written + QStringLiteral(".control.json"), renamed + QStringLiteral(".control.json"));
        args[1] = Variant(QList<Variant>{Variant(renamed)});
        rlimit low = before;
        low.rlim_cur = 16; // the download's first write goes past it
        setrlimit(RLIMIT_FSIZE, &low);
        return r;
    });

    accept();
    undo();

    QCOMPARE(m_dialogs.errors().size(), 1);
    QCOMPARE(files(m_folder), QStringList{QStringLiteral("ITZOR_ENERO.txt")});
    QCOMPARE(readAll(QDir(m_folder).filePath(QStringLiteral("ITZOR_ENERO.txt"))), older);
    QCOMPARE(files(serverFolder()),
             QStringList({QStringLiteral("ITZOR_ENERO.txt"), QStringLiteral("ITZOR_ENERO.txt.control.json")}));
}

// The statistics tab is shown with its refresh button centred; the query button works
// during a run; the end of the run closes the preview again.
void TstCorrida::queryDuringRun()
{
    load(QStringLiteral("sqlite"));
    // Both flags start false, so the test also fails if the action does not run.
    bool statistics = false;
    bool reopened = false;
    TFrmNmItzor* form = m_form;
    duringWait([&statistics, &reopened, form] {
        const QPushButton* b = form->BitBtnActualizar;
        // Centred within one pixel, for rounding: with a tab 800 wide and a button 101 wide, the
        // half is 349 and an x of 350 passes too.
        statistics = form->PgeProceso->currentWidget() == form->TbsProgreso &&
                     qAbs(b->x() - (form->TbsProgreso->width() - b->width()) / 2) <= 1 && b->y() > 0;
        form->chkSegSocial->setChecked(true); // closes the preview
        // A failure here returns from the lambda alone; reopened then stays false and is caught
        // after the run.
        QVERIFY(!DtmNmItzor->CdsNmItzor->Active());
        form->ZRDBQbe1->click();
        reopened = DtmNmItzor->CdsNmItzor->Active() && DtmNmItzor->CdsNmItzor->RecordCount() > 0 &&
                   form->ZRDBQbe1->isEnabled() && form->DBGFrm->isEnabled() && form->cmbEmpresa->isEnabled();
    });

    accept();

    QVERIFY(statistics);
    QVERIFY(reopened);
    QCOMPARE(m_dialogs.errors(), QStringList());
    QVERIFY(!m_movimientos->CdsNmItzor->Active());
}

// The company chosen during a run is not the run's: its counts and both cleanups keep
// the company it started with.
void TstCorrida::companyChangeDuringRun()
{
    load(QStringLiteral("sqlite"));
    // Same session but another company: it tells apart cleaning by session and cleaning by company
    // and session.
    insertRegistryRow(m_server->db(), kOtraEmpresa, gInSessionID);
    TFrmNmItzor* form = m_form;
    duringWait([form] { QVERIFY(form->SeleccionarEmpresa(kOtraEmpresa)); });

    accept();

    QCOMPARE(host::Application()->Tag, kOtraEmpresa);
    const QStringList msgs = m_dialogs.messages();
    QCOMPARE(msgs.size(), 2);
    const QRegularExpressionMatch m = kExito.match(msgs[1]);
    QVERIFY2(m.hasMatch(), qPrintable(msgs[1]));
    // The 4 movements of the starting company; the row planted for the other company would have
    // given 3.
    QCOMPARE(m.captured(1), QStringLiteral("4"));
    QCOMPARE(registryRows(m_server->db(), kEmpresa, gInSessionID), 0);
    QCOMPARE(registryRows(m_server->db(), kOtraEmpresa, gInSessionID), 1);
}

// The module is unloaded while the run waits: the monitor goes at once, the form is
// hidden, and the three instances are freed only once the run has done everything,
// download and cleanup included. The click comes from the mouse, as in the host.
void TstCorrida::unloadDuringRun()
{
    load(QStringLiteral("sqlite"));
    const QObject* owner = m_form.data();
    bool pendingWhileWaiting = false;
    QStringList localAtFree;
    int registryAtFree = -1;
    duringWait([&] {
        TCorrida* corrida = TCorrida::EnCurso(m_form);
        QVERIFY(corrida);
        LiberarEstadoProceso();
        m_form->hide();
        QPointer<TFrmNmItzor> f = m_form;
        QPointer<TDtmGnLibre> l = m_libreria;
        QPointer<TDtmNmItzor> d = m_movimientos;
        FrmNmItzor = nullptr;
        DtmGnLibre = nullptr;
        DtmNmItzor = nullptr;
        corrida->LiberarAlTerminar([&, f, l, d] {
            localAtFree = files(m_folder);
            registryAtFree = registryRows(m_server->db(), kEmpresa, gInSessionID);
            delete f.data();
            delete l.data();
            delete d.data();
        });
        pendingWhileWaiting = corrida->LiberacionPendiente();
    });

    QTest::mouseClick(m_form->BitBtnAcepta, Qt::LeftButton);

    QVERIFY(pendingWhileWaiting);
    QVERIFY(!m_form);
    QVERIFY(!m_libreria);
    QVERIFY(!m_movimientos);
    QVERIFY(!gEstTimer);
    QCOMPARE(localAtFree.size(), 2);
    QCOMPARE(registryAtFree, 0);
    QCOMPARE(files(serverFolder()), QStringList());
    QCOMPARE(m_dialogs.errors(), QStringList());
    const QStringList msgs = m_dialogs.messages();
    QCOMPARE(msgs.size(), 2);
    QVERIFY2(kExito.match(msgs[1]).hasMatch(), qPrintable(msgs[1]));
    QCOMPARE(TCorrida::EnCurso(owner), nullptr);
}

// The host quits while the run waits inside its event loop: the run still ends, file
// and cleanup included, and only then does the loop return.
void TstCorrida::quitDoesNotEndWait()
{
    load(QStringLiteral("sqlite"));
    bool ended = false;
    QTimer::singleShot(0, m_form, [&] {
        accept();
        ended = true;
    });
    duringWait([] { QCoreApplication::quit(); });

    QApplication::exec();

    QVERIFY(ended);
    QCOMPARE(files(m_folder).size(), 2);
    QVERIFY2(kExito.match(m_dialogs.messages().value(1)).hasMatch(), qPrintable(m_dialogs.messages().value(1)));
}


// A month whose preview comes in many chunks: ZALMOR_FORM_ROWS movements more (15 000 by
// default; checked by hand with 2 000 000, ZALMOR_FORM_SCREENSHOT naming a PNG file of
// the form scrolled to the end). The grid holds every row and scrolls to the last, the
// label counts them, and the run writes them all.
void TstCorrida::monthOfManyChunks()
{
    QVERIFY(load(QStringLiteral("sqlite")));
    bool given = false;
    const int extra = qEnvironmentVariableIntValue("ZALMOR_FORM_ROWS", &given);
    servertest::addBulkMovements(m_server->db(), given && extra > 0 ? extra : 15000);
    fillForm(*m_form, m_folder);
    QCOMPARE(m_dialogs.errors(), QStringList());
    SClientDataSet* cds = m_movimientos->CdsNmItzor;
    const int rows = cds->RecordCount();
    QVERIFY(rows > (given ? extra : 15000));
    QCOMPARE(m_form->LblNroReg->text(), QStringLiteral("Nro. Registros ( %1)").arg(rows));
    TDBGrid* grid = m_form->DBGFrm;
    QCOMPARE(grid->model()->rowCount(), rows);
    m_form->PgeProceso->setCurrentWidget(m_form->TbsRegistros);
    grid->scrollToBottom();
    QApplication::processEvents();
    const QModelIndex last = grid->indexAt(QPoint(1, grid->viewport()->height() - 2));
    QCOMPARE(last.row(), rows - 1);
    cds->Last();
    QCOMPARE(last.siblingAtColumn(1).data().toString(), cds->FieldByName(QStringLiteral("NRO_DOCU"))->AsString());
    if (const QString png = qEnvironmentVariable("ZALMOR_FORM_SCREENSHOT"); !png.isEmpty())
        QVERIFY(m_form->grab().save(png));

    accept();
    const QList<RecordingDialogService::Entry> e = m_dialogs.entries();
    QVERIFY(!e.isEmpty());
    const QRegularExpressionMatch m = kExito.match(e.last().text);
    QVERIFY2(m.hasMatch(), qPrintable(e.last().text));
    QCOMPARE(m.captured(1).toInt(), rows);
    QCOMPARE(m.captured(2).toInt(), rows);
    const QStringList local = files(m_folder);
    QCOMPARE(local.size(), 2);
    QCOMPARE(readAll(QDir(m_folder).filePath(local[0])).count('\n'), qsizetype(rows + 1));
}

QTEST_MAIN(TstCorrida)
#include "tst_corrida.moc"
