/*
 * Builds and drives the process form, with one tab for the parameters, one for the movements found
 * and one for the progress of a run. The query button reads the dates, sets the SQL for the chosen
 * types and starts the query; a later change to a date or a type closes the movements, so a run
 * cannot use rows that belong to other parameters. Accepting creates a TCorrida over a view of
 * this form and executes it. ValidarParametros applies the shared checks and moves the focus to
 * the control at fault.
 */
#include "process/UNmItzor.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/ZrFecha.h"
#include "library/UGnLibre.h"
#include "process/Parametros.h"
#include "process/VistaNmItzor.h"
#include "progress/UEstProc.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

// The pointer turns null by itself when the form is destroyed, so code that holds on to the global
// can test it.
QPointer<TFrmNmItzor> FrmNmItzor;

namespace {

QLabel* etiquetaNegrita(const QString& texto, QWidget* parent)
{
    auto* l = new QLabel(texto, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// A captioned group holding one edit and, optionally, the button beside it.
QGroupBox* grupoConEdicion(const QString& titulo, QLineEdit*& edit, QWidget* boton, QWidget* parent)
{
    auto* g = new QGroupBox(titulo, parent);
    auto* l = new QHBoxLayout(g);
    // The edit goes back through the reference, so the caller's member can be used only after this
    // call.
    edit = new QLineEdit(g);
    l->addWidget(edit, 1);
    if (boton) {
        // The buttons are created without a parent; the group becomes their owner here and frees
        // them with itself.
        boton->setParent(g);
        l->addWidget(boton);
    }
    return g;
}

} // namespace

// Both data modules are taken from their globals as they stand now, so they must be set before the
// form is created. FormCreate and the handlers rely on them being there.
TFrmNmItzor::TFrmNmItzor(QWidget* parent) : TFrmFormaProcesos(parent), m_movimientos(DtmNmItzor), m_libreria(DtmGnLibre)
{
    setObjectName(QStringLiteral("FrmNmItzor"));
    setWindowTitle(QStringLiteral("FrmNmItzor - "));
    NotasZalmor->TituloForma = QStringLiteral("Interfaz TZOR");
    NotasZalmor->Forma = QStringLiteral("FrmNmTzor");
    ZRDBQbe1->Tag = 1;

    PgeProceso = new QTabWidget(PnlFrmPrncpal);
    PgeProceso->setObjectName(QStringLiteral("PgeProceso"));
    // The builders add their tabs in the order of these calls. They must come before the handlers
    // are attached below, because those use the controls created here.
    construirParametros();
    construirRegistros();
    construirProgreso();
    PnlFrmPrncpalLayout->addWidget(PgeProceso);

    BitBtnErrores = new QPushButton(QStringLiteral("&Errores"));
    BitBtnErrores->setObjectName(QStringLiteral("BitBtnErrores"));
    // Stays disabled until EnabledTabProgreso(true) shows the progress tab.
    BitBtnErrores->setEnabled(false);
    AgregarBoton(BitBtnErrores);

    if (m_movimientos)
        m_movimientos->MostrarEn(this);

    ZRDBQbe1->OnClick = [this] { ZRDBQbe1Click(ZRDBQbe1); };
    ZRDBQbe1->OnSetupParametros = [this] { ZRDBQbe1SetupParametros(); };
    ZrFecInic->OnClick = [this] { ZrFecInicClick(ZrFecInic); };
    ZrFecFina->OnClick = [this] { ZrFecFinaClick(ZrFecFina); };
    // The two dates and the four types are what the query depends on, so their changes close the
    // movements. The header text, the folder, the file type and the separator have no handler here
    // and leave the rows open.
    Conectar(EdtFecInic, &QLineEdit::textChanged, [this] { EdtFecInicChange(EdtFecInic); });
    Conectar(EdtFecFina, &QLineEdit::textChanged, [this] { EdtFecFinaChange(EdtFecFina); });
    Conectar(chkNomina, &QCheckBox::toggled, [this] { chkNominaClick(chkNomina); });
    Conectar(chkParafiscal, &QCheckBox::toggled, [this] { chkParafiscalClick(chkParafiscal); });
    Conectar(chkSegSocial, &QCheckBox::toggled, [this] { chkSegSocialClick(chkSegSocial); });
    Conectar(chkProvisi, &QCheckBox::toggled, [this] { chkProvisiClick(chkProvisi); });
    Conectar(SpeedButton1, &QPushButton::clicked, [this] { SpeedButton1Click(SpeedButton1); });
    Conectar(BitBtnErrores, &QPushButton::clicked, [this] { BitBtnErroresClick(BitBtnErrores); });
    Conectar(BitBtnActualizar, &QPushButton::clicked, [this] { BitBtnActualizarClick(BitBtnActualizar); });
    Conectar(BitBtnAcepta, &QPushButton::clicked, [this] { BitBtnAceptaClick(BitBtnAcepta); });
}

TFrmNmItzor::~TFrmNmItzor() = default;

TDtmNmItzor* TFrmNmItzor::Movimientos() const
{
    return m_movimientos;
}

TDtmGnLibre* TFrmNmItzor::Libreria() const
{
    return m_libreria;
}

void TFrmNmItzor::construirParametros()
{
    TabSheet1 = new QWidget(PgeProceso);
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* col = new QVBoxLayout(TabSheet1);
    col->setSpacing(10);

    const QString formato = rtl::FormatSettings().ShortDateFormat;
    ZrFecInic = new TZrFecha;
    ZrFecInic->setObjectName(QStringLiteral("ZrFecInic"));
    GrpFecInic = grupoConEdicion(QStringLiteral("Fecha Inicial"), EdtFecInic, ZrFecInic, TabSheet1);
    EdtFecInic->setObjectName(QStringLiteral("EdtFecInic"));
    ZrFecFina = new TZrFecha;
    ZrFecFina->setObjectName(QStringLiteral("ZrFecFina"));
    GrpFecFina = grupoConEdicion(QStringLiteral("Fecha Final"), EdtFecFina, ZrFecFina, TabSheet1);
    EdtFecFina->setObjectName(QStringLiteral("EdtFecFina"));
    for (QLineEdit* e : {EdtFecInic, EdtFecFina}) {
        // Shows the year with the Spanish letter: "dd/mm/yyyy" reads "dd/mm/aaaa". replace works
        // in place, so it is given a copy and the tooltip still gets the real format.
        e->setPlaceholderText(QString(formato).replace(QLatin1Char('y'), QLatin1Char('a')));
        e->setToolTip(QStringLiteral("Fecha en el formato %1").arg(formato));
        // The sample is one digit longer than a date with a four-digit year, and 16 pixels are
        // added to it.
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00/00/00000")) + 16);
    }
    auto* fechas = new QHBoxLayout;
    fechas->addWidget(GrpFecInic);
    fechas->addWidget(GrpFecFina);
    fechas->addStretch(1);
    col->addLayout(fechas);

    GrpTexCabe = grupoConEdicion(QStringLiteral("Texto Cabecera"), EdtTexCabe, nullptr, TabSheet1);
    EdtTexCabe->setObjectName(QStringLiteral("EdtTexCabe"));
    col->addWidget(GrpTexCabe);

    SpeedButton1 = new QPushButton(QStringLiteral("..."));
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setToolTip(QStringLiteral("Seleccionar el directorio"));
    SpeedButton1->setFixedWidth(36);
    GrpFilePath = grupoConEdicion(QStringLiteral("Directorio Final"), EdtFilePath, SpeedButton1, TabSheet1);
    EdtFilePath->setObjectName(QStringLiteral("EdtFilePath"));
    col->addWidget(GrpFilePath);

    GrpTipos = new QGroupBox(QStringLiteral("Tipos de Contabilización"), TabSheet1);
    auto* tipos = new QHBoxLayout(GrpTipos);
    auto caja = [&](QCheckBox*& chk, const char* nombre, const QString& texto) {
        chk = new QCheckBox(texto, GrpTipos);
        chk->setObjectName(QString::fromLatin1(nombre));
        tipos->addWidget(chk, 1);
    };
    caja(chkNomina, "chkNomina", QStringLiteral("Nómina"));
    caja(chkParafiscal, "chkParafiscal", QStringLiteral("Parafiscales"));
    caja(chkSegSocial, "chkSegSocial", QStringLiteral("Seguridad Social"));
    caja(chkProvisi, "chkProvisi", QStringLiteral("Provisiones"));
    col->addWidget(GrpTipos);

    rdgFileExt = new TRadioGroup(QStringLiteral("Tipo de Archivo Generado"),
                                 {QStringLiteral("Texto(txt)"), QStringLiteral("Excel(csv)")}, 2, TabSheet1);
    rdgFileExt->setObjectName(QStringLiteral("rdgFileExt"));
    // With an item chosen from the start, ItemIndex does not answer -1 when the user never touches
    // the group; the same holds for the separator below.
    rdgFileExt->SetItemIndex(0);
    rdgSeparador = new TRadioGroup(QStringLiteral("Separador"),
                                   {QStringLiteral("Tabulador(Tab)"), QStringLiteral("Punto y Coma(;)"),
                                    QStringLiteral("Coma(,)"), QStringLiteral("Pipe(|)")},
                                   2, TabSheet1);
    rdgSeparador->setObjectName(QStringLiteral("rdgSeparador"));
    rdgSeparador->SetItemIndex(0);
    auto* radios = new QHBoxLayout;
    radios->addWidget(rdgFileExt, 1);
    radios->addWidget(rdgSeparador, 1);
    col->addLayout(radios);
    col->addStretch(1);

    // The keyboard order differs from the order on screen: Seguridad Social comes before
    // Parafiscales, as in the arguments of CambiarSQL. Each radio group is entered through its
    // first button, and the arrow keys move within it.
    QWidget* orden[] = {EdtFecInic,
                        ZrFecInic,
                        EdtFecFina,
                        ZrFecFina,
                        EdtTexCabe,
                        EdtFilePath,
                        SpeedButton1,
                        chkNomina,
                        chkSegSocial,
                        chkParafiscal,
                        chkProvisi,
                        rdgFileExt->Button(0),
                        rdgSeparador->Button(0)};
    // Each call puts a widget right after the one before it, so the pairs have to be linked from
    // first to last; the 13 controls take 12 calls.
    for (size_t i = 1; i < std::size(orden); ++i)
        setTabOrder(orden[i - 1], orden[i]);

    PgeProceso->addTab(TabSheet1, QStringLiteral("Parametros"));
}

void TFrmNmItzor::construirRegistros()
{
    TbsRegistros = new QWidget(PgeProceso);
    TbsRegistros->setObjectName(QStringLiteral("TbsRegistros"));
    auto* col = new QVBoxLayout(TbsRegistros);
    LblNroReg = new QLabel(QStringLiteral("Nro. Registros ( 0 )"), TbsRegistros);
    LblNroReg->setObjectName(QStringLiteral("LblNroReg"));
    col->addWidget(LblNroReg);
    DBGFrm = new TDBGrid(TbsRegistros);
    DBGFrm->setObjectName(QStringLiteral("DBGFrm"));
    DBGFrm->SetDataSource(DtsFrm);
    // The order here is the order of the grid's columns. A width of -1 means none is given, and
    // ajustarColumnas replaces it with the header's default section size.
    const std::pair<const char*, int> columnas[] = {
        {"COD_EMSE", -1}, {"NRO_DOCU", 92}, {"COD_CLAV", 48}, {"COD_CUEN", 89},  {"COD_CCOS", -1},  {"CAM_ADI1", 60},
        {"COD_CONC", 64}, {"TIP_CONT", 64}, {"NAT_TRAN", 64}, {"OBS_ERVA", 172}, {"COD_TREL", 109}, {"VAL_TRAN", 70},
    };
    for (const auto& [campo, ancho] : columnas)
        DBGFrm->Columns().Add(QString::fromLatin1(campo), ancho);
    col->addWidget(DBGFrm, 1);
    PgeProceso->addTab(TbsRegistros, QStringLiteral("Empleados a Procesar"));
}

void TFrmNmItzor::construirProgreso()
{
    TbsProgreso = new QWidget(PgeProceso);
    TbsProgreso->setObjectName(QStringLiteral("TbsProgreso"));
    auto* col = new QVBoxLayout(TbsProgreso);
    lblSubProceso = etiquetaNegrita(QStringLiteral("Procesando..."), TbsProgreso);
    lblSubProceso->setObjectName(QStringLiteral("lblSubProceso"));
    col->addWidget(lblSubProceso);

    GrpProgreso = new QGroupBox(TbsProgreso);
    auto* grid = new QGridLayout(GrpProgreso);
    grid->setHorizontalSpacing(12);
    Label1 = etiquetaNegrita(QStringLiteral("Último Registro Procesado:"), GrpProgreso);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = etiquetaNegrita(QStringLiteral("Tiempo Transcurrido:"), GrpProgreso);
    Label2->setObjectName(QStringLiteral("Label2"));
    LblNomEmpl = new QLabel(QStringLiteral("Último Empleado"), GrpProgreso);
    LblNomEmpl->setObjectName(QStringLiteral("LblNomEmpl"));
    LblEllapsed = new QLabel(QStringLiteral("Lapso"), GrpProgreso);
    LblEllapsed->setObjectName(QStringLiteral("LblEllapsed"));
    LblItemActual = new QLabel(QStringLiteral("0 de 0"), GrpProgreso);
    LblItemActual->setObjectName(QStringLiteral("LblItemActual"));
    LblItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(LblNomEmpl, 0, 1);
    grid->addWidget(LblItemActual, 0, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(LblEllapsed, 1, 1, 1, 2);
    GgePorProc = new TGauge(GrpProgreso);
    GgePorProc->setObjectName(QStringLiteral("GgePorProc"));
    GgePorProc->SetProgress(0);
    grid->addWidget(GgePorProc, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    col->addWidget(GrpProgreso);

    // The refresh button is placed by FormResize, centred; the layout keeps its room.
    BitBtnActualizar = new QPushButton(QStringLiteral("Actualizar"), TbsProgreso);
    BitBtnActualizar->setObjectName(QStringLiteral("BitBtnActualizar"));
    BitBtnActualizar->setMinimumWidth(110);
    // No layout sizes this button, so it gets its size here. A hint of 80 by 24 becomes 110 by 24,
    // and the spacing below then reserves 24 + 12 = 36 pixels, the 12 being the gap that
    // centrarActualizar leaves under the group.
    BitBtnActualizar->resize(BitBtnActualizar->sizeHint().expandedTo(BitBtnActualizar->minimumSize()));
    col->addSpacing(BitBtnActualizar->height() + 12);
    col->addStretch(1);
    // Both are watched because the button's position comes from the width of the tab and the
    // bottom edge of the group.
    TbsProgreso->installEventFilter(this);
    GrpProgreso->installEventFilter(this);

    PgeProceso->addTab(TbsProgreso, QStringLiteral("Estadísticas del Proceso"));
}

void TFrmNmItzor::FormCreate(QObject* Sender)
{
    ZRDBQbe1->SetDataset(m_movimientos->CdsNmItzor);
    DtsFrm->SetDataSet(m_movimientos->CdsNmItzor);
    ajustarColumnas();
    // Set before the base FormCreate, so that a company change raised in there would already hand
    // this program's name to the library.
    gStNombProg = QStringLiteral("ZNmItzor");
    TFrmFormaProcesos::FormCreate(Sender);
    // Comes last and leaves the form on the records tab with the progress tab hidden and the query
    // enabled.
    EnabledTabProgreso(false);
}

// The column widths are those of a smaller font than ours; a column never hides its
// title, and an amount column holds a large amount whole.
void TFrmNmItzor::ajustarColumnas()
{
    QHeaderView* cabecera = DBGFrm->horizontalHeader();
    // A bold title on selection would clip the titles that just fit.
    cabecera->setHighlightSections(false);
    // The style's header margin counts once for each side, plus 8 pixels: a style margin of 4
    // gives 16.
    const int margen = 2 * cabecera->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, cabecera) + 8;
    const int importe = DBGFrm->fontMetrics().horizontalAdvance(QStringLiteral("-999,999,999.99")) + margen;
    for (int i = 0; i < DBGFrm->Columns().Count(); ++i) {
        TColumn& c = DBGFrm->Columns()[i];
        // The title sets the least width. COD_CLAV is given 48, so a title 60 pixels wide with a
        // margin of 16 widens it to 76; NRO_DOCU with its 92 would stay as it is under the same
        // minimum.
        int minimo = cabecera->fontMetrics().horizontalAdvance(DBGFrm->ColumnTitle(i)) + margen;
        if (c.FieldName.compare(QLatin1String("VAL_TRAN"), Qt::CaseInsensitive) == 0)
            minimo = qMax(minimo, importe);
        c.Width = qMax(c.Width < 0 ? cabecera->defaultSectionSize() : c.Width, minimo);
    }
    // The loop writes the Width fields directly, so the grid is told once, after the last of them.
    DBGFrm->ColumnsChanged();
}

void TFrmNmItzor::FormResize(QObject* Sender)
{
    TFrmFormaProcesos::FormResize(Sender);
    centrarActualizar();
}

void TFrmNmItzor::centrarActualizar()
{
    // With a tab 600 pixels wide and a button of 110, left is (600 - 110) / 2 = 245.
    const int left = (TbsProgreso->width() - BitBtnActualizar->width()) / 2;
    BitBtnActualizar->move(left, GrpProgreso->geometry().bottom() + 12);
}

// A hidden tab is laid out only when it is shown, after the form's last resize: the
// refresh button follows its tab then too.
bool TFrmNmItzor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type t = event->type();
    // Moving the button resizes neither watched widget, so this cannot set itself off again. The
    // group's moves count as well as its resizes, since either one shifts its bottom edge.
    if ((watched == TbsProgreso && t == QEvent::Resize) ||
        (watched == GrpProgreso && (t == QEvent::Resize || t == QEvent::Move)))
        centrarActualizar();
    // The event is not consumed here: it goes on to the base filter, whose answer is returned.
    return TFrmFormaProcesos::eventFilter(watched, event);
}

void TFrmNmItzor::cmbEmpresaChange(QObject* Sender)
{
    TFrmFormaProcesos::cmbEmpresaChange(Sender);
    // Read after the base handler has run. The company code comes from the application's Tag and
    // is narrowed to 16 bits, so it can be at most 32767.
    m_libreria->gSmCodigoEmpresa = qint16(host::Application()->Tag);
    m_libreria->gStCodUsua = gStCodiUsua;
    m_libreria->gStCodProg = gStNombProg;
}

void TFrmNmItzor::EnabledTabProgreso(bool pEnabled)
{
    // Switches the form between preparing and running: while the progress tab shows, the query,
    // the company and the grid are locked, and false undoes all of it. The tab is looked up by its
    // page, so its position may change without harm.
    PgeProceso->setTabVisible(PgeProceso->indexOf(TbsProgreso), pEnabled);
    PgeProceso->setCurrentWidget(pEnabled ? TbsProgreso : TbsRegistros);
    BitBtnErrores->setEnabled(pEnabled);
    ZRDBQbe1->SetEnabled(!pEnabled);
    cmbEmpresa->setEnabled(!pEnabled);
    DBGFrm->setEnabled(!pEnabled);
}

void TFrmNmItzor::OnBeforeProceso(QObject*)
{
    EnabledTabProgreso(true);
}

void TFrmNmItzor::ZrFecInicClick(QObject*)
{
    // "Unknown" stands for no date, and the edit then keeps its text. A different date changes the
    // text, and EdtFecInicChange closes the movements; picking the same date again emits no change
    // and leaves them open.
    if (ZrFecInic->Fecha() != QLatin1String("Unknown"))
        EdtFecInic->setText(ZrFecInic->Fecha());
}

void TFrmNmItzor::ZrFecFinaClick(QObject*)
{
    if (ZrFecFina->Fecha() != QLatin1String("Unknown"))
        EdtFecFina->setText(ZrFecFina->Fecha());
}

void TFrmNmItzor::cerrarMovimientos()
{
    // Validar demands an open dataset with rows, so after this a run is refused until the query
    // has been made again.
    m_movimientos->CdsNmItzor->Close();
}

void TFrmNmItzor::EdtFecInicChange(QObject*)
{
    cerrarMovimientos();
}

void TFrmNmItzor::EdtFecFinaChange(QObject*)
{
    cerrarMovimientos();
}

void TFrmNmItzor::chkNominaClick(QObject*)
{
    cerrarMovimientos();
}

void TFrmNmItzor::chkParafiscalClick(QObject*)
{
    cerrarMovimientos();
}

void TFrmNmItzor::chkSegSocialClick(QObject*)
{
    cerrarMovimientos();
}

void TFrmNmItzor::chkProvisiClick(QObject*)
{
    cerrarMovimientos();
}

void TFrmNmItzor::SpeedButton1Click(QObject*)
{
    QString carpeta;
    // When SelectFolder answers false, the folder already in the edit stays.
    if (host::Dialogs().SelectFolder(carpeta))
        EdtFilePath->setText(carpeta);
}

void TFrmNmItzor::ZRDBQbe1Click(QObject*)
{
    // The dates are kept in gDtFecInic and gDtFecFina because ZRDBQbe1SetupParametros binds them
    // to the query later. Both must be read, and their order checked, before Inicializar.
    gDtFecInic = enfocarSiFalla(EdtFecInic, [this] {
        return parametros::LeerFecha(EdtFecInic->text(), QString::fromUtf8(parametros::kSinFechaInicial));
    });
    gDtFecFina = enfocarSiFalla(EdtFecFina, [this] {
        return parametros::LeerFecha(EdtFecFina->text(), QString::fromUtf8(parametros::kSinFechaFinal));
    });
    enfocarSiFalla(EdtFecInic, [this] { parametros::ValidarRango(gDtFecInic, gDtFecFina); });
    // With no type chosen CambiarSQL refuses before it touches the dataset.
    enfocarSiFalla(chkNomina, [this] {
        m_movimientos->CambiarSQL(chkNomina->isChecked(), chkSegSocial->isChecked(), chkParafiscal->isChecked(),
                                  chkProvisi->isChecked());
    });
    // Needs the SQL that CambiarSQL has just set for the chosen types.
    ZRDBQbe1->Inicializar(true);
    // Reached only when nothing above has thrown, so a refused query does not take the user away
    // from the control that needs correcting.
    PgeProceso->setCurrentWidget(TbsRegistros);
}

void TFrmNmItzor::enfocar(QWidget* control)
{
    // A control on a hidden page cannot take the focus, so its page is made current first.
    // isAncestorOf also finds controls nested in group boxes. For a control outside the tabs, such
    // as the query button, no page matches and the current one stays.
    for (int i = 0; i < PgeProceso->count(); ++i)
        if (PgeProceso->widget(i)->isAncestorOf(control))
            PgeProceso->setCurrentIndex(i);
    control->setFocus(Qt::OtherFocusReason);
}

void TFrmNmItzor::ZRDBQbe1SetupParametros()
{
    SClientDataSet* cds = m_movimientos->CdsNmItzor;
    // The values go in as dates and not as the typed texts, so the system's short date format
    // plays no part in the query.
    cds->ParamByName(QStringLiteral("PDTFEC_INIC")).SetAsDateTime(gDtFecInic);
    cds->ParamByName(QStringLiteral("PDTFEC_FINA")).SetAsDateTime(gDtFecFina);
}

void TFrmNmItzor::BitBtnErroresClick(QObject*)
{
    // The titles are set before the library builds the report. Both calls take gInSessionID, the
    // same session that BitBtnActualizarClick asks about.
    TitulosReporteErrores(*m_libreria, gInSessionID);
    m_libreria->GenerarRptError(gInSessionID, *CdsGnEmpre, false);
}

void TFrmNmItzor::BitBtnActualizarClick(QObject*)
{
    // Company and session tell which run to ask about; the gauge and the labels of the progress
    // tab are handed over to show the answer.
    ActualizarEstadoProceso(DCOMCnction, qint16(host::Application()->Tag), gInSessionID, GgePorProc, LblNomEmpl,
                            LblEllapsed, LblItemActual, gDtHorInic, nullptr, QString());
}

void TFrmNmItzor::BitBtnAceptaClick(QObject*)
{
    // An unload during the run frees the form as the run's last act; a close the user
    // asked for during the run comes after it, download and result included.
    QPointer<TFrmNmItzor> forma(this);
    // Declared before vista and corrida, so it runs after both are destroyed, also when Ejecutar
    // throws. It captures the guarded pointer and not this, because the form may no longer exist
    // by then.
    const auto cerrarSiSePidio = qScopeGuard([forma] {
        if (forma)
            forma->ProcesoTerminado();
    });
    TVistaNmItzor vista(*this);
    TCorrida corrida(vista, this);
    corrida.Ejecutar();
}

bool TFrmNmItzor::ProcesoEnCurso() const
{
    // The form keeps no flag of its own: TCorrida is asked for the run that was given this form in
    // BitBtnAceptaClick.
    return TCorrida::EnCurso(this) != nullptr;
}

void TFrmNmItzor::ValidarParametros()
{
    try {
        // Takes the texts as they stand at this moment, not the dates kept from the last query.
        parametros::Validar(EdtTexCabe->text(), EdtFilePath->text(), *m_movimientos->CdsNmItzor, EdtFecInic->text(),
                            EdtFecFina->text());
    } catch (const parametros::ECampo& e) {
        QWidget* control = ZRDBQbe1; // no preview: the query is what is missing
        // An empty header text, for instance, arrives as Campo::Cabecera and selects EdtTexCabe;
        // enfocar then brings the parameters tab to the front.
        switch (e.campo) {
        case parametros::Campo::FechaInicial: control = EdtFecInic; break;
        case parametros::Campo::Cabecera: control = EdtTexCabe; break;
        case parametros::Campo::Carpeta: control = EdtFilePath; break;
        case parametros::Campo::Movimientos: break;
        }
        // The focus has to move before the rethrow, which leaves the method; showing the message
        // is left to the caller.
        enfocar(control);
        throw;
    }
}
