// The process form offscreen, logged in to the real server, with the recording dialog
// service: its state after creation, the query and its failures, what closes the
// preview, the pickers, the company change and the validation before a run.
#include "tests/common/RunServer.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/ZrFecha.h"
#include "library/UGnLibre.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "report/Viewer.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QCalendarWidget>
#include <QCheckBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>
#include <functional>

namespace {

// Takes the pattern from the runtime's ShortDateFormat instead of a literal, so the text the tests
// type into the date edits follows the day, month and year order in force.
QString fecha(int y, int m, int d)
{
    return rtl::FormatDateTime(rtl::FormatSettings().ShortDateFormat, rtl::EncodeDate(y, m, d));
}

// Obtains the runtime's own message by making the conversion fail, so the expected texts need not
// be copied here. If the text converts after all, the marker is returned instead and the
// comparison that uses it fails with a recognisable value.
QString errorDeConversion(const QString& texto)
{
    try {
        rtl::StrToDate(texto);
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return QStringLiteral("(se convirtió)");
}

// The module's three instances as its load makes them, the form created and shown.
struct Modulo
{
    // The order matters: both data modules exist before the form, the data set gets its connection
    // before FormCreate, and FormCreate is called by hand here. The login happens within this
    // constructor, so the globals naming server, user and company must be set beforehand.
    Modulo()
    {
        DtmNmItzor = new TDtmNmItzor;
        DtmGnLibre = new TDtmGnLibre;
        form = new TFrmNmItzor;
        // The data set lives in one module and the connection on the form, so they can be joined
        // only once both exist.
        DtmNmItzor->CdsNmItzor->SetRemoteServer(form->DCOMCnction);
        form->FormCreate(form);
        FrmNmItzor = form;
        // A fixed size and a shown window give the widgets real geometry, which the position and
        // column width checks depend on.
        form->resize(1000, 640);
        form->show();
    }
    // The form goes first because its data source and query button point at the data set owned by
    // DtmNmItzor. A QPointer whose form is already gone yields null, and deleting null does
    // nothing.
    ~Modulo()
    {
        delete form.data();
        delete DtmGnLibre.data();
        delete DtmNmItzor.data();
    }
    SClientDataSet* cds() const { return DtmNmItzor->CdsNmItzor; }

    // Dates of the demo month and the types given; the query as the user runs it.
    void consultar(const QString& inicio = fecha(2024, 1, 1), const QString& fin = fecha(2024, 1, 31))
    {
        // Setting a different date closes an open preview, as whatClosesThePreview checks; setting
        // the same text again emits no change.
        form->EdtFecInic->setText(inicio);
        form->EdtFecFina->setText(fin);
        // Payroll is ticked only when all four boxes are clear, so a test that chose its own types
        // keeps exactly those. The query is thus never refused for lack of a type.
        if (!form->chkNomina->isChecked() && !form->chkSegSocial->isChecked() && !form->chkParafiscal->isChecked() &&
            !form->chkProvisi->isChecked())
            form->chkNomina->setChecked(true);
        // The query runs through the button, so a refusal ends up in the recording dialog service
        // and is not thrown to the test. A disabled button ignores click(), so this does nothing
        // once the progress view is on.
        form->ZRDBQbe1->click();
    }

    QPointer<TFrmNmItzor> form;
};

} // namespace

// The server, the dialog recorder and the temporary folder are shared by the whole run, while each
// test builds its own Modulo. Anything a test leaves in the globals reaches the next one unless
// init() or the test itself puts it back.
class TstUNmItzor : public QObject
{
    Q_OBJECT
    std::unique_ptr<servertest::Env> m_env;
    // Registered by address for the whole run. Errors shown by the form accumulate here until
    // clear(), and folder choices are answered from its queue.
    host::RecordingDialogService m_dialogs;
    QTemporaryDir m_dir;

private slots:
    // Runs once before the tests, and a failure here keeps them from running. The environment has
    // to be up before its listening address can be read into gStParSrv.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        host::SetDialogService(&m_dialogs);
        m_env = std::make_unique<servertest::Env>(QStringLiteral("sqlite"));
        // The user may enter companies 1 and 2, the two that the tests switch between. Name and
        // password must equal the globals set below, or the form could not log in.
        m_env->backend->addUser(QStringLiteral("ana"), QStringLiteral("clave-ana"), {1, 2}, false, QStringLiteral("A"));
        gStProtocolo = QStringLiteral("DCOM");
        gStParSrv = m_env->host->listenAddress();
        gStCodiUsua = QStringLiteral("ana");
        gStPassUsua = QStringLiteral("clave-ana");
        // Must agree with the Tag that init() sets, since the forms are expected to start in
        // company 2.
        gStCodiEmpr = QStringLiteral("2");
        gStServerName = QStringLiteral("ZNmItzor.ZNmItzorDmr");
    }
    // Runs before each test and each data row. Clearing the dialogs lets tests compare the
    // complete error list. The Tag is put back because selecting a company changes it, and an
    // empty gStNombProg means that a later "ZNmItzor" was written while the form was being
    // created.
    void init()
    {
        m_dialogs.clear();
        host::Application()->Tag = 2;
        gStNombProg.clear();
    }

    // The first checks read the form untouched. From the switch to TabSheet1 onwards the test
    // changes tab, separator and size, so checks of the initial state belong above that point.
    void stateAfterCreation()
    {
        Modulo m;
        TFrmNmItzor& f = *m.form;
        QCOMPARE(m_dialogs.errors(), QStringList());
        QCOMPARE(gStNombProg, QStringLiteral("ZNmItzor"));
        QCOMPARE(f.windowTitle(), QStringLiteral("FrmNmItzor - "));
        QCOMPARE(f.NotasZalmor->TituloForma, QStringLiteral("Interfaz TZOR"));
        QCOMPARE(f.ZRDBQbe1->Tag, 1);
        QCOMPARE(f.ZRDBQbe1->DataSet(), m.cds());
        QCOMPARE(f.DtsFrm->DataSet(), m.cds());

        // count() includes hidden tabs, so the answer is three although the third one is not
        // visible yet.
        QCOMPARE(f.PgeProceso->count(), 3);
        QCOMPARE(f.PgeProceso->tabText(0), QStringLiteral("Parametros"));
        QCOMPARE(f.PgeProceso->tabText(1), QStringLiteral("Empleados a Procesar"));
        QCOMPARE(f.PgeProceso->tabText(2), QStringLiteral("Estadísticas del Proceso"));
        QCOMPARE(f.PgeProceso->currentWidget(), f.TbsRegistros);
        QVERIFY(!f.PgeProceso->isTabVisible(2));
        QVERIFY(!f.BitBtnErrores->isEnabled());
        QCOMPARE(f.BitBtnErrores->text(), QStringLiteral("&Errores"));
        QVERIFY(f.ZRDBQbe1->isEnabled() && f.cmbEmpresa->isEnabled() && f.DBGFrm->isEnabled());
        QCOMPARE(f.LblNroReg->text(), QStringLiteral("Nro. Registros ( 0 )"));
        QCOMPARE(f.LblItemActual->text(), QStringLiteral("0 de 0"));
        QCOMPARE(f.GgePorProc->Progress(), 0);

        // Parameters: empty, unchecked, the first item of each group chosen.
        for (QLineEdit* e : {f.EdtFecInic, f.EdtFecFina, f.EdtTexCabe, f.EdtFilePath})
            QVERIFY(e->text().isEmpty());
        f.PgeProceso->setCurrentWidget(f.TabSheet1);
        // A page that has not been shown may not be laid out, so the test waits until the
        // rightmost box has moved away from x = 0 before comparing positions.
        QTRY_VERIFY(f.chkProvisi->x() > 0);
        // This is the order on screen. The focus chain checked below differs: from payroll, Tab
        // goes to social security and only then to parafiscal.
        const QList<QCheckBox*> izquierdaADerecha{f.chkNomina, f.chkParafiscal, f.chkSegSocial, f.chkProvisi};
        QStringList textos;
        for (int i = 0; i < izquierdaADerecha.size(); ++i) {
            QVERIFY(!izquierdaADerecha[i]->isChecked());
            textos << izquierdaADerecha[i]->text();
            if (i > 0)
                QVERIFY(izquierdaADerecha[i]->x() > izquierdaADerecha[i - 1]->x());
        }
        QCOMPARE(textos, QStringList({"Nómina", "Parafiscales", "Seguridad Social", "Provisiones"}));
        QCOMPARE(f.chkNomina->nextInFocusChain(), f.chkSegSocial);
        QCOMPARE(f.chkSegSocial->nextInFocusChain(), f.chkParafiscal);
        QCOMPARE(f.chkParafiscal->nextInFocusChain(), f.chkProvisi);
        QCOMPARE(f.rdgFileExt->title(), QStringLiteral("Tipo de Archivo Generado"));
        QCOMPARE(f.rdgFileExt->ItemIndex(), 0);
        QCOMPARE(f.rdgSeparador->ItemIndex(), 0);
        QStringList separadores;
        for (int i = 0; i < f.rdgSeparador->Count(); ++i)
            separadores << f.rdgSeparador->Button(i)->text();
        QCOMPARE(separadores, QStringList({"Tabulador(Tab)", "Punto y Coma(;)", "Coma(,)", "Pipe(|)"}));
        QCOMPARE(f.rdgFileExt->Button(1)->text(), QStringLiteral("Excel(csv)"));
        // Two columns: the second item below the first, the third beside it.
        QVERIFY(f.rdgSeparador->Button(1)->y() > f.rdgSeparador->Button(0)->y());
        QVERIFY(f.rdgSeparador->Button(2)->x() > f.rdgSeparador->Button(0)->x());
        f.rdgSeparador->Button(3)->click();
        QCOMPARE(f.rdgSeparador->ItemIndex(), 3);

        // The grid's columns, titled by the fields' labels before the first query, no
        // narrower than designed.
        const QStringList campos{"COD_EMSE", "NRO_DOCU", "COD_CLAV", "COD_CUEN", "COD_CCOS", "CAM_ADI1",
                                 "COD_CONC", "TIP_CONT", "NAT_TRAN", "OBS_ERVA", "COD_TREL", "VAL_TRAN"};
        // Parallel to campos, in pixels: entry 1 asks at least 92 for NRO_DOCU. A -1 sets no
        // minimum, because every real width passes it.
        const int anchos[] = {-1, 92, 48, 89, -1, 60, 64, 64, 64, 172, 109, 70};
        QCOMPARE(f.DBGFrm->Columns().Count(), campos.size());
        for (int i = 0; i < campos.size(); ++i) {
            QCOMPARE(f.DBGFrm->Columns()[i].FieldName, campos[i]);
            QVERIFY(f.DBGFrm->columnWidth(i) >= anchos[i]);
            const QString titulo = f.DBGFrm->model()->headerData(i, Qt::Horizontal).toString();
            QCOMPARE(titulo, m.cds()->FieldDefs().Find(campos[i])->DisplayLabel);
            // Strictly wider than the title measured in the header's own font, so that no heading
            // is cut off.
            QVERIFY2(f.DBGFrm->columnWidth(i) > f.DBGFrm->horizontalHeader()->fontMetrics().horizontalAdvance(titulo),
                     qPrintable(titulo));
        }

        // The refresh button centred on its tab, whatever the size.
        f.resize(777, 500);
        // The same truncating division as the expected placement: a page 771 wide with a button
        // 110 wide gives 661 / 2 = 330.
        QCOMPARE(f.BitBtnActualizar->x(), (f.TbsProgreso->width() - f.BitBtnActualizar->width()) / 2);
        QVERIFY(f.BitBtnActualizar->y() > f.GrpProgreso->geometry().bottom());
    }

    // The program code is set before the base form logs in, so its login names it.
    void loginNamesTheProgram()
    {
        // A second server, so that its login method can be wrapped without touching the one the
        // other tests share.
        runtest::Server s(QStringLiteral("sqlite"));
        QString programa;
        // The wrapper notes the sixth element of the first argument and then calls the real login,
        // so the form still gets a working session.
        s.setLogin([&](server::CallContext& ctx, QList<rtl::Variant>& args, const server::MethodFn& real) {
            programa = args.value(0).at(5).toString();
            return real(ctx, args);
        });
        // Saved before the second server's session is opened. The guard restores them even when a
        // failed QCOMPARE returns early. As it is declared before the form, it runs after the form
        // is destroyed, so the form never sees the globals change back.
        const QString servidor = gStParSrv, usuario = gStCodiUsua, clave = gStPassUsua, empresa = gStCodiEmpr;
        auto restaurar = qScopeGuard([&] {
            gStParSrv = servidor;
            gStCodiUsua = usuario;
            gStPassUsua = clave;
            gStCodiEmpr = empresa;
        });
        s.session();
        // Cleared again after the session is opened, so the recorded name can only come from the
        // creation of the form.
        gStNombProg.clear();
        host::Application()->Tag = runtest::kEmpresa;
        Modulo m;
        QCOMPARE(m_dialogs.errors(), QStringList());
        QCOMPARE(programa, QStringLiteral("ZNmItzor"));
    }

    void progressView()
    {
        Modulo m;
        TFrmNmItzor& f = *m.form;
        // Called directly to get the view of a running process without validating or starting one.
        // EnabledTabProgreso(false) below must undo all of it: tab, errors button, query button,
        // company selector and grid.
        f.OnBeforeProceso(&f);
        QVERIFY(f.PgeProceso->isTabVisible(2));
        QCOMPARE(f.PgeProceso->currentWidget(), f.TbsProgreso);
        // The refresh button, placed while its tab was hidden, is centred below the
        // group once the tab shows.
        QTRY_VERIFY(f.BitBtnActualizar->y() > f.GrpProgreso->geometry().bottom());
        QCOMPARE(f.BitBtnActualizar->x(), (f.TbsProgreso->width() - f.BitBtnActualizar->width()) / 2);
        QVERIFY(f.BitBtnErrores->isEnabled());
        QVERIFY(!f.ZRDBQbe1->isEnabled() && !f.cmbEmpresa->isEnabled() && !f.DBGFrm->isEnabled());
        f.EnabledTabProgreso(false);
        QVERIFY(!f.PgeProceso->isTabVisible(2));
        QCOMPARE(f.PgeProceso->currentWidget(), f.TbsRegistros);
        QVERIFY(!f.BitBtnErrores->isEnabled());
        QVERIFY(f.ZRDBQbe1->isEnabled() && f.cmbEmpresa->isEnabled() && f.DBGFrm->isEnabled());
    }

    void queryFillsGridAndLabel()
    {
        Modulo m;
        TFrmNmItzor& f = *m.form;
        f.chkNomina->setChecked(true);
        f.chkSegSocial->setChecked(true);
        f.chkProvisi->setChecked(true);
        // While the rows arrive: the wait cursor and the status bar's text.
        SClientDataSet* cds = m.cds();
        // The message shown before the query. It must not be empty, or finding it again afterwards
        // would prove nothing.
        const QString empresa = f.PnlStatus->currentMessage();
        QVERIFY(!empresa.isEmpty());
        int cursor = -1;
        QString estado;
        // The wait state exists only while the data set opens, so it is sampled from inside that
        // event. The handler already installed is copied into antes before being replaced, and is
        // still called so that its work is not lost.
        cds->BeforeOpen = [&, antes = cds->BeforeOpen](data::TDataSet& ds) {
            // -1 stands for no override cursor; it cannot be mistaken for a real shape, since
            // Qt::ArrowCursor is 0.
            cursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1;
            estado = f.PnlStatus->currentMessage();
            antes(ds);
        };
        // Starting from the parameters tab makes the later check on TbsRegistros prove that a
        // successful query switches tabs.
        f.PgeProceso->setCurrentWidget(f.TabSheet1);
        m.consultar();
        QCOMPARE(m_dialogs.errors(), QStringList());
        QCOMPARE(cursor, int(Qt::WaitCursor));
        QCOMPARE(estado, QStringLiteral("Consultando…"));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(f.PnlStatus->currentMessage(), empresa);
        QCOMPARE(f.PgeProceso->currentWidget(), f.TbsRegistros);
        QVERIFY(cds->Active());
        QVERIFY(cds->RecordCount() > 0);
        QCOMPARE(f.DBGFrm->model()->rowCount(), cds->RecordCount());
        // After a query there is no blank before the closing parenthesis: 7 rows read "( 7)",
        // while the initial text is "( 0 )".
        QCOMPARE(f.LblNroReg->text(), QStringLiteral("Nro. Registros ( %1)").arg(cds->RecordCount()));
        // Three boxes were ticked and three letters appear; the unticked parafiscal box adds none.
        // The check is tied to the line's position, so adding or removing an SQL line above index
        // 15 breaks it.
        QCOMPARE(cds->SQL().at(15), QStringLiteral("AND D.TIP_CONT IN ('N','S','P')"));
        QCOMPARE(cds->ParamByName(QStringLiteral("PDTFEC_INIC")).AsDateTime(), rtl::EncodeDate(2024, 1, 1));
        QCOMPARE(cds->ParamByName(QStringLiteral("PDTFEC_FINA")).AsDateTime(), rtl::EncodeDate(2024, 1, 31));
        QCOMPARE(f.gDtFecInic, rtl::EncodeDate(2024, 1, 1));
        QCOMPARE(f.gDtFecFina, rtl::EncodeDate(2024, 1, 31));
        QAbstractItemModel* grid = f.DBGFrm->model();
        QCOMPARE(grid->headerData(11, Qt::Horizontal).toString(), QStringLiteral("Valor"));
        // Moves the data set to its first record so that the field read next belongs to grid row
        // 0. Column 1 is NRO_DOCU.
        cds->First();
        QCOMPARE(grid->data(grid->index(0, 1)).toString(), cds->FieldByName(QStringLiteral("NRO_DOCU"))->AsString());
    }

    // Apart from the first row, each case has a single fault and valid values elsewhere, so the
    // message can only come from that fault. The first row leaves both dates empty to show that
    // the start date is checked before the end date.
    void queryFailures_data()
    {
        QTest::addColumn<QString>("inicio");
        QTest::addColumn<QString>("fin");
        QTest::addColumn<bool>("tipo");
        QTest::addColumn<QString>("mensaje");
        QTest::addColumn<QString>("foco"); // the control at fault, on the parameters tab
        // The conversion's own message follows the comma directly, with no blank, which is why the
        // expected text is a plain concatenation.
        const QString prefijo = QStringLiteral("Formato o fecha no válida por favor verifique,");
        const QString bueno = fecha(2024, 1, 31);
        const QString inicial = QStringLiteral("Por favor seleccione la fecha inicial de proceso");
        QTest::newRow("both dates empty") << ""
                                          << "" << true << inicial << "EdtFecInic";
        QTest::newRow("start empty") << "" << bueno << true << inicial << "EdtFecInic";
        // A single blank does not count as empty: it reaches the conversion and gets the format
        // message, not the request to choose a date.
        QTest::newRow("start blank") << " " << bueno << true << prefijo + errorDeConversion(" ") << "EdtFecInic";
        QTest::newRow("start not a date")
            << "31-99-x" << bueno << true << prefijo + errorDeConversion("31-99-x") << "EdtFecInic";
        QTest::newRow("end empty") << bueno << "" << true
                                   << QStringLiteral("Por favor seleccione la fecha final de proceso") << "EdtFecFina";
        QTest::newRow("end not a date") << bueno << "mañana" << true << prefijo + errorDeConversion("mañana")
                                        << "EdtFecFina";
        // Both texts are valid dates, 31 and 1 January, so only their order is refused, and the
        // start edit gets the focus.
        QTest::newRow("start after end") << bueno << fecha(2024, 1, 1) << true
                                         << QStringLiteral("La fecha inicial es posterior a la fecha final")
                                         << "EdtFecInic";
        // The same day at both ends is a valid range, which leaves the missing type as the only
        // fault.
        QTest::newRow("no type") << bueno << bueno << false
                                 << QStringLiteral("Debe seleccionar por lo menos un tipo de contabilización")
                                 << "chkNomina";
    }
    void queryFailures()
    {
        QFETCH(QString, inicio);
        QFETCH(QString, fin);
        QFETCH(bool, tipo);
        QFETCH(QString, mensaje);
        QFETCH(QString, foco);
        Modulo m;
        TFrmNmItzor& f = *m.form;
        // Kept to show that a refused query leaves the SQL text as it was.
        const QStringList sql = m.cds()->SQL();
        f.ZRDBQbe1->setFocus();
        f.EdtFecInic->setText(inicio);
        f.EdtFecFina->setText(fin);
        // The only box this test touches, so false leaves all four clear. consultar() would tick
        // payroll by itself, which is why the button is clicked directly here.
        f.chkProvisi->setChecked(tipo);
        f.ZRDBQbe1->click();
        QCOMPARE(m_dialogs.errors(), QStringList{mensaje});
        QVERIFY(!m.cds()->Active());
        QCOMPARE(m.cds()->SQL(), sql);
        QCOMPARE(f.LblNroReg->text(), QStringLiteral("Nro. Registros ( 0 )"));
        QCOMPARE(f.PgeProceso->currentWidget(), f.TabSheet1);
        // The form's own focusWidget() is asked, which names the child that has or would get the
        // focus even if the window is not active.
        QCOMPARE(f.focusWidget()->objectName(), foco);
        // A start date read before the end date failed stays.
        if (inicio == fecha(2024, 1, 31))
            QCOMPARE(f.gDtFecInic, rtl::EncodeDate(2024, 1, 31));
    }

    // Each row carries a function that makes one change to the form, and whether that change must
    // close the preview. The dates and types that select the rows do; the settings for the
    // generated file do not.
    void whatClosesThePreview_data()
    {
        using Cambio = std::function<void(TFrmNmItzor&)>;
        QTest::addColumn<Cambio>("cambio");
        QTest::addColumn<bool>("cierra");
        QTest::newRow("start date") << Cambio([](TFrmNmItzor& f) { f.EdtFecInic->setText(fecha(2024, 1, 2)); }) << true;
        // The edit now holds something that is not a date, yet no error is expected: the text is
        // judged only when the query is run.
        QTest::newRow("end date") << Cambio([](TFrmNmItzor& f) { f.EdtFecFina->insert(QStringLiteral("x")); }) << true;
        // consultar() has ticked this box, so the click clears it, whereas the clicks in the next
        // three rows tick theirs. Both directions must close the preview.
        QTest::newRow("payroll") << Cambio([](TFrmNmItzor& f) { f.chkNomina->click(); }) << true;
        QTest::newRow("social security") << Cambio([](TFrmNmItzor& f) { f.chkSegSocial->click(); }) << true;
        QTest::newRow("parafiscal") << Cambio([](TFrmNmItzor& f) { f.chkParafiscal->click(); }) << true;
        QTest::newRow("provisions") << Cambio([](TFrmNmItzor& f) { f.chkProvisi->click(); }) << true;
        QTest::newRow("header") << Cambio([](TFrmNmItzor& f) { f.EdtTexCabe->setText(QStringLiteral("Enero")); })
                                << false;
        QTest::newRow("folder") << Cambio([](TFrmNmItzor& f) { f.EdtFilePath->setText(QStringLiteral("/tmp")); })
                                << false;
        QTest::newRow("file type") << Cambio([](TFrmNmItzor& f) { f.rdgFileExt->Button(1)->click(); }) << false;
        QTest::newRow("separator") << Cambio([](TFrmNmItzor& f) { f.rdgSeparador->Button(2)->click(); }) << false;
    }
    void whatClosesThePreview()
    {
        using Cambio = std::function<void(TFrmNmItzor&)>;
        QFETCH(Cambio, cambio);
        QFETCH(bool, cierra);
        Modulo m;
        m.consultar();
        QVERIFY(m.cds()->Active());
        const int filas = m.form->DBGFrm->model()->rowCount();
        // Without rows, an open preview and a closed one would show the same count of 0.
        QVERIFY(filas > 0);
        cambio(*m.form);
        QCOMPARE(m_dialogs.errors(), QStringList());
        QCOMPARE(m.cds()->Active(), !cierra);
        QCOMPARE(m.form->DBGFrm->model()->rowCount(), cierra ? 0 : filas);
    }

    // The rows follow the order of the checks: header, then folder, then data. In the first row
    // all three are wrong and the header is the one reported. An empty message means that
    // validation must pass.
    void validation_data()
    {
        QTest::addColumn<QString>("cabecera");
        QTest::addColumn<QString>("carpeta"); // relative to the test's folder when it starts with "@"
        QTest::addColumn<QString>("rango");   // "mes", "vacío", "invertido" (refused) or "ninguno" (no query)
        QTest::addColumn<QString>("mensaje");
        QTest::addColumn<QString>("foco"); // the control at fault
        const QString cabecera = QStringLiteral("El campo de texto cabecera es obligatorio");
        const QString vacia = QStringLiteral("El campo de directorio final se encuentra vacío");
        const QString noExiste = QStringLiteral("El directorio final no existe por favor verifique");
        const QString datos = QStringLiteral("Por favor seleccione un conjunto de datos a procesar...");
        QTest::newRow("no header, no folder") << ""
                                              << ""
                                              << "ninguno" << cabecera << "EdtTexCabe";
        QTest::newRow("header of blanks") << " \t "
                                          << "@"
                                          << "mes" << cabecera << "EdtTexCabe";
        QTest::newRow("no folder") << "Enero"
                                   << ""
                                   << "mes" << vacia << "EdtFilePath";
        // Blanks alone count as an empty folder, but in "folder after a blank" the leading blank
        // stays part of the path and the folder is not found.
        QTest::newRow("folder of blanks") << "Enero"
                                          << "  "
                                          << "mes" << vacia << "EdtFilePath";
        QTest::newRow("folder missing") << "Enero"
                                        << "@falta"
                                        << "mes" << noExiste << "EdtFilePath";
        QTest::newRow("folder is a file") << "Enero"
                                          << "@archivo"
                                          << "mes" << noExiste << "EdtFilePath";
        QTest::newRow("folder after a blank") << "Enero"
                                              << " @"
                                              << "mes" << noExiste << "EdtFilePath";
        QTest::newRow("no query") << "Enero"
                                  << "@"
                                  << "ninguno" << datos << "ZRDBQbe1";
        QTest::newRow("query without rows") << "Enero"
                                            << "@"
                                            << "vacío" << datos << "ZRDBQbe1";
        // Edits that no query accepted have their own words, not those of an empty month.
        QTest::newRow("dates in reverse order")
            << "Enero"
            << "@"
            << "invertido" << QStringLiteral("La fecha inicial es posterior a la fecha final") << "EdtFecInic";
        QTest::newRow("link to a folder") << "Enero"
                                          << "@enlace"
                                          << "mes"
                                          << ""
                                          << "";
        QTest::newRow("everything given") << "Enero"
                                          << "@"
                                          << "mes"
                                          << ""
                                          << "";
    }
    void validation()
    {
        QFETCH(QString, cabecera);
        QFETCH(QString, carpeta);
        QFETCH(QString, rango);
        QFETCH(QString, mensaje);
        QFETCH(QString, foco);
        QFile archivo(m_dir.filePath(QStringLiteral("archivo")));
        // The folder outlives the rows, so the file and the link are made once, by the first row
        // to run. The link points at the folder itself.
        if (!archivo.exists()) {
            QVERIFY(archivo.open(QIODevice::WriteOnly));
            archivo.close();
            QVERIFY(QFile::link(m_dir.path(), m_dir.filePath(QStringLiteral("enlace"))));
        }
        // "@falta" becomes the folder's path followed by "/falta", and "@" alone the folder with a
        // trailing slash. Text without "@" stays as it is.
        carpeta.replace(QStringLiteral("@"), m_dir.path() + QLatin1Char('/'));
        Modulo m;
        TFrmNmItzor& f = *m.form;
        if (rango == QLatin1String("mes"))
            m.consultar();
        else if (rango == QLatin1String("vacío"))
            m.consultar(fecha(2023, 1, 1), fecha(2023, 1, 31));
        else if (rango == QLatin1String("invertido")) {
            // This query is meant to be refused, and its error is cleared so that the check below
            // sees only unexpected ones. ValidarParametros must then report the reversed dates by
            // itself.
            m.consultar(fecha(2024, 1, 31), fecha(2024, 1, 1));
            QVERIFY(!m.cds()->Active());
            m_dialogs.clear();
        }
        QCOMPARE(m_dialogs.errors(), QStringList());
        f.EdtTexCabe->setText(cabecera);
        f.EdtFilePath->setText(carpeta);
        // Validation starts on the grid tab with the focus on the accept button, so any move seen
        // afterwards was made by validation.
        f.PgeProceso->setCurrentWidget(f.TbsRegistros);
        f.BitBtnAcepta->setFocus();
        try {
            f.ValidarParametros();
            // Reached only when nothing was thrown; it then fails for every row that expects a
            // message.
            QCOMPARE(QString(), mensaje);
        } catch (const rtl::Exception& e) {
            QCOMPARE(e.message(), mensaje);
            QCOMPARE(f.focusWidget()->objectName(), foco);
            // A control inside TabSheet1 must bring that tab forward to be seen. For one outside
            // it, such as the query button, the grid tab must stay in front.
            QCOMPARE(f.PgeProceso->currentWidget(),
                     f.TabSheet1->isAncestorOf(f.focusWidget()) ? f.TabSheet1 : f.TbsRegistros);
        }
    }

    // Each button of the form has a key of its own, and the calendar buttons are
    // reached with Tab after their edits.
    void keys()
    {
        Modulo m;
        TFrmNmItzor& f = *m.form;
        // Mnemonics and Tab act only in the active window, so the test waits for activation before
        // sending keys.
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QStringList teclas;
        // mnemonic() turns "&Errores" into Alt+E and gives an empty sequence for a text without
        // "&"; those buttons are skipped. If two buttons shared a key, the set would be smaller
        // than the list.
        for (QAbstractButton* b : f.findChildren<QAbstractButton*>())
            if (const QKeySequence k = QKeySequence::mnemonic(b->text()); !k.isEmpty())
                teclas << k.toString();
        QCOMPARE(QSet<QString>(teclas.begin(), teclas.end()).size(), teclas.size());

        f.EdtFecInic->setText(fecha(2024, 1, 1));
        f.EdtFecFina->setText(fecha(2024, 1, 31));
        f.chkNomina->setChecked(true);
        // A key's click is animated: it comes a moment after the key.
        f.EdtTexCabe->setFocus();
        QTest::keyClick(f.EdtTexCabe, Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(m.cds()->Active());
        QCOMPARE(m_dialogs.errors(), QStringList());
        // The cancel key is observed through the close request it emits.
        QSignalSpy cerrar(&f, &TFrmFormaProcesos::cerrarSolicitado);
        QTest::keyClick(f.EdtTexCabe, Qt::Key_R, Qt::AltModifier);
        QTRY_COMPARE(cerrar.size(), 1);

        // The successful query brought the grid tab forward, and a hidden edit cannot take the
        // focus.
        f.PgeProceso->setCurrentWidget(f.TabSheet1);
        f.EdtFecInic->setFocus();
        // Each key goes to whichever widget has the focus at that moment, so the walk continues
        // from where the previous Tab really landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.ZrFecInic);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.EdtFecFina);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.ZrFecFina);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(f.ZrFecFina->PopupVisible());
        f.ZrFecFina->Popup()->hide();
    }

    // The calendar's signals are emitted directly in place of mouse input: clicked for the start
    // date and activated for the end date, since either must count as a choice.
    void pickersAndFolder()
    {
        Modulo m;
        TFrmNmItzor& f = *m.form;
        f.ZrFecInic->ShowCalendar();
        emit f.ZrFecInic->Calendar()->clicked(QDate(2024, 1, 15));
        QCOMPARE(f.EdtFecInic->text(), fecha(2024, 1, 15));
        // Closed without a choice: the edit keeps its date.
        f.ZrFecInic->ShowCalendar();
        f.ZrFecInic->Popup()->hide();
        // "Unknown" is what the picker reports when nothing was chosen; it must not be copied into
        // the edit.
        QCOMPARE(f.ZrFecInic->Fecha(), QStringLiteral("Unknown"));
        QCOMPARE(f.EdtFecInic->text(), fecha(2024, 1, 15));
        f.ZrFecFina->ShowCalendar();
        emit f.ZrFecFina->Calendar()->activated(QDate(2024, 1, 31));
        QCOMPARE(f.EdtFecFina->text(), fecha(2024, 1, 31));

        m_dialogs.queueFolder(m_dir.path());
        f.SpeedButton1->click();
        QCOMPARE(f.EdtFilePath->text(), m_dir.path());
        // An empty answer stands for a cancelled dialog, after which the earlier path must remain.
        m_dialogs.queueFolder(QString()); // cancelled
        f.SpeedButton1->click();
        QCOMPARE(f.EdtFilePath->text(), m_dir.path());
        QCOMPARE(m_dialogs.errors(), QStringList());
    }

    // The errors button shows the session's error report for the chosen company.
    void errorsButtonShowsTheReport()
    {
        // Receives the report in place of a window. It is declared before the scope object that
        // holds its address, and so outlives it.
        report::RecordingReportViewer viewer;
        report::ScopedReportViewer scoped(&viewer);
        Modulo m;
        // The report is looked up by session, so the global must hold the session of this form's
        // connection.
        gInSessionID = m.form->SesionConexion();
        // The errors button is disabled until the progress view is on, and a click on it would be
        // ignored.
        m.form->OnBeforeProceso(m.form);
        m.form->BitBtnErrores->click();
        QCOMPARE(m_dialogs.errors(), QStringList());
        QCOMPARE(viewer.count(), 1);
        QVERIFY2(viewer.last().PlainText().contains(
                     m.form->CdsGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString().trimmed()) &&
                     viewer.last().PlainText().contains(QStringLiteral("Reporte Errores")),
                 qPrintable(viewer.last().PlainText()));
    }

    void companyChangeReachesTheLibrary()
    {
        Modulo m;
        // The casts are needed because QCOMPARE wants both sides to have the same type.
        QCOMPARE(DtmGnLibre->gSmCodigoEmpresa, qint16(2));
        QCOMPARE(DtmGnLibre->gStCodUsua, QStringLiteral("ana"));
        QCOMPARE(DtmGnLibre->gStCodProg, QStringLiteral("ZNmItzor"));
        // Leaves the application's Tag at 1; init() sets it back to 2 for the next test.
        QVERIFY(m.form->SeleccionarEmpresa(1));
        QCOMPARE(host::Application()->Tag, 1);
        QCOMPARE(DtmGnLibre->gSmCodigoEmpresa, qint16(1));
        QCOMPARE(m_dialogs.errors(), QStringList());
    }

    // The preview holds the rows of the company chosen in the selector, whichever company
    // the form's connection logged in with.
    void previewFollowsTheChosenCompany()
    {
        Modulo m;
        // Company 1 comes first because it is not the one used to log in: a query tied to the
        // login would return rows of company 2 and fail at once.
        for (qint32 company : {1, 2}) {
            QVERIFY(m.form->SeleccionarEmpresa(company));
            m.consultar();
            QVERIFY(m.cds()->Active() && m.cds()->RecordCount() > 0);
            QSet<qint32> seen;
            for (m.cds()->First(); !m.cds()->Eof(); m.cds()->Next())
                seen << m.cds()->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger();
            // The set holds each company code found once. One foreign row among many would add a
            // second element and break the equality.
            QCOMPARE(seen, QSet<qint32>{company});
        }
        QCOMPARE(m_dialogs.errors(), QStringList());
    }
};

// Supplies main() with the application object that the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstUNmItzor)
#include "tst_unmitzor.moc"
