#include "host/app/HostWindow.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Guard.h"
#include "host/Ugnproce.h"
#include "host/app/HostSession.h"
#include "rtl/Exceptions.h"
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTabWidget>

#ifndef ZALMOR_HOST_VERSION
#define ZALMOR_HOST_VERSION "1.0.0"
#endif
#ifndef ZALMOR_HOST_DATE
#define ZALMOR_HOST_DATE "2024-01-01"
#endif

namespace hostapp {

// The frame a plug-in's form is embedded in; its size goes to the module.
class THostWindow::Page : public QWidget
{
public:
    Page(std::shared_ptr<TPluginModule> plugin, QWidget* parent) : QWidget(parent), module(std::move(plugin)) {}

    std::shared_ptr<TPluginModule> module;
    // A QPointer, because the module's unload deletes the form from outside; it then reads null
    // instead of dangling.
    QPointer<QWidget> form;
    ModuleInfo info;
    // True from the end of AbrirModulo until CerrarModulo starts; it gates the forwarding of
    // sizes.
    bool loaded = false;

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        if (loaded)
            host::Guard([&] { module->CambiarTamano(e->size().width(), e->size().height()); });
    }
};

QString THostWindow::Version()
{
    return QStringLiteral(ZALMOR_HOST_VERSION);
}

QString THostWindow::FechaVersion()
{
    return QStringLiteral(ZALMOR_HOST_DATE);
}

THostWindow::THostWindow(THostSession* session, QWidget* parent) : QMainWindow(parent), m_session(session)
{
    setWindowTitle(QStringLiteral("Zalmor - Nómina y Recursos Humanos"));
    resize(1100, 720);
    m_tabs = new QTabWidget(this);
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);
    setCentralWidget(m_tabs);
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int i) { SolicitarCierre(i); });

    QMenu* archivo = menuBar()->addMenu(QStringLiteral("&Archivo"));
    archivo->addAction(QStringLiteral("&Abrir módulo..."), this, [this] { abrirDialogo(); });
    m_cerrar = archivo->addAction(QStringLiteral("&Cerrar módulo"), this, [this] {
        if (m_tabs->currentIndex() >= 0)
            SolicitarCierre(m_tabs->currentIndex());
    });
    archivo->addSeparator();
    archivo->addAction(QStringLiteral("&Salir"), this, [this] { close(); });

    m_estado = new QLabel(this);
    statusBar()->addWidget(m_estado, 1);
    actualizarEstado();
}

THostWindow::~THostWindow()
{
    // The modules have to free their forms while the pages exist; left alone, Qt would delete the
    // forms as children. After a normal close nothing is left to do here.
    CerrarTodos();
}

void THostWindow::abrirDialogo()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir módulo"), QString(),
                                                      QStringLiteral("Módulos (*.so);;Todos los archivos (*)"));
    if (!path.isEmpty())
        AbrirModulo(path);
}

bool THostWindow::AbrirModulo(const QString& path, const QString& parametros)
{
    // One module, one tab: a link or another spelling of the path shows the tab it has.
    const QFileInfo info(path);
    const QString canonical = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->info.path == canonical) {
            m_tabs->setCurrentWidget(m_pages[i]);
            return true;
        }
    const QString name = QFileInfo(path).fileName();
    std::shared_ptr<TPluginModule> module;
    try {
        module = std::make_shared<TPluginModule>(canonical);
    } catch (...) {
        host::ShowException(std::current_exception());
        return false;
    }

    auto* page = new Page(module, m_tabs);
    page->info.path = canonical;
    quintptr wid = 0;
    try {
        TPluginModule::LoadArgs a;
        a.protocolo = gStProtocolo;
        a.alias = gStAliasCnx;
        a.servidor = gStParSrv;
        a.usuario = gStCodiUsua;
        a.clave = gStPassUsua;
        a.empresa = gStCodiEmpr;
        a.parametros = parametros;
        a.versionFecha = Version() + QLatin1Char(';') + FechaVersion();
        wid = module->Load(a);
    } catch (...) {
        const QString message = host::ExceptionMessage(std::current_exception());
        // Frees what the failed load created; an unload without a load frees nothing.
        host::Guard([&] { module->Unload(); });
        delete page;
        host::Dialogs().ShowError(QStringLiteral("No se pudo cargar el módulo %1: %2").arg(name, message));
        return false;
    }
    QWidget* form = QWidget::find(WId(wid));
    if (!form) {
        host::Guard([&] { module->Unload(); });
        delete page;
        host::Dialogs().ShowError(QStringLiteral("El módulo %1 no devolvió una ventana válida").arg(name));
        return false;
    }
    try {
        page->info.identity = module->ReadIdentity();
    } catch (...) {
        host::ShowException(std::current_exception());
    }
    m_puente.setSServerGUID(page->info.identity.guidNet);
    m_puente.setSServerName(page->info.identity.nameNet);
    m_puente.setPublicKeyToken(page->info.identity.publicToken);

    page->form = form;
    form->setParent(page);
    form->setWindowFlags(Qt::Widget);
    form->move(0, 0);
    form->show();
    // A process form's caption is only its name; its notes carry the title users know.
    QString title = form->windowTitle().trimmed();
    if (auto* proceso = qobject_cast<TFrmFormaProcesos*>(form)) {
        if (!proceso->NotasZalmor->TituloForma.isEmpty())
            title = proceso->NotasZalmor->TituloForma;
        // Queued: the unload frees the form whose button is still emitting.
        connect(
            proceso, &TFrmFormaProcesos::cerrarSolicitado, this,
            [this, pagina = QPointer<QWidget>(page)] {
                if (pagina)
                    alCerrarseForma(pagina);
            },
            Qt::QueuedConnection);
    }
    if (title.isEmpty())
        title = QFileInfo(path).completeBaseName();
    m_pages.push_back(page);
    const int index = m_tabs->addTab(page, title);
    m_tabs->setCurrentIndex(index);
    page->loaded = true;
    // The page has its size once shown; tell the module now as well.
    const QSize size = page->size();
    host::Guard([&] { module->CambiarTamano(size.width(), size.height()); });
    actualizarEstado();
    return true;
}

void THostWindow::CerrarModulo(int index)
{
    if (index < 0 || index >= m_tabs->count())
        return;
    auto* page = static_cast<Page*>(m_tabs->widget(index));
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    if (it == m_pages.end())
        return;
    // Cleared first, so that no resize event reaches the module during or after its unload.
    page->loaded = false;
    // The module frees its own form; the page must not delete it as a child.
    host::Guard([&] { page->module->Unload(); });
    // Still set only if the unload left the form alive; detaching it keeps the page's deletion
    // from taking it along.
    if (page->form) {
        page->form->hide();
        page->form->setParent(nullptr);
    }
    m_pages.erase(it);
    m_tabs->removeTab(index);
    // removeTab does not delete the page widget, so it is deleted here, and with it the page's
    // reference to the module.
    delete page;
    actualizarEstado();
}

void THostWindow::SolicitarCierre(int index)
{
    auto* page = static_cast<Page*>(m_tabs->widget(index));
    auto* proceso = page ? qobject_cast<TFrmFormaProcesos*>(page->form.data()) : nullptr;
    if (proceso && !proceso->PuedeCerrar())
        return;
    CerrarModulo(index);
}

void THostWindow::alCerrarseForma(QWidget* pagina)
{
    CerrarModulo(m_tabs->indexOf(pagina));
    if (m_salirAlCerrar && !esperaCierre()) {
        m_salirAlCerrar = false;
        close();
    }
}

bool THostWindow::esperaCierre() const
{
    for (Page* page : m_pages)
        if (auto* proceso = qobject_cast<TFrmFormaProcesos*>(page->form.data()); proceso && proceso->CierrePendiente())
            return true;
    return false;
}

void THostWindow::CerrarTodos()
{
    // Goes from the last tab to the first. With no pages left it does nothing, so closeEvent, the
    // destructor and main can each call it.
    while (m_tabs && m_tabs->count() > 0 && !m_pages.empty())
        CerrarModulo(m_tabs->count() - 1);
}

QWidget* THostWindow::Forma(int index) const
{
    // Null for an index out of range and also when the module has already freed its form.
    return (index >= 0 && index < ModuleCount()) ? m_pages[size_t(index)]->form.data() : nullptr;
}

ModuleInfo THostWindow::Info(int index) const
{
    return (index >= 0 && index < ModuleCount()) ? m_pages[size_t(index)]->info : ModuleInfo{};
}

QWidget* THostWindow::Pagina(int index) const
{
    return (index >= 0 && index < ModuleCount()) ? m_pages[size_t(index)] : nullptr;
}

void THostWindow::closeEvent(QCloseEvent* event)
{
    // Every form still running is asked; one "no" keeps everything open.
    QList<TFrmFormaProcesos*> preguntadas;
    for (Page* page : m_pages) {
        auto* proceso = qobject_cast<TFrmFormaProcesos*>(page->form.data());
        if (!proceso || proceso->CierrePendiente() || proceso->PuedeCerrar())
            continue;
        if (!proceso->CierrePendiente()) {
            for (TFrmFormaProcesos* p : std::as_const(preguntadas))
                p->CancelarCierre();
            event->ignore();
            return;
        }
        preguntadas << proceso;
    }
    if (esperaCierre()) {
        m_salirAlCerrar = true;
        event->ignore();
        return;
    }
    CerrarTodos();
    QMainWindow::closeEvent(event);
}

void THostWindow::actualizarEstado()
{
    // Two modules on the embedded server give, for example, "Usuario: ANA   Empresa: 1   Servidor:
    // local   Módulos: 2"; an empty user or company is left out.
    QStringList parts;
    if (!gStCodiUsua.isEmpty())
        parts << QStringLiteral("Usuario: %1").arg(gStCodiUsua);
    if (!gStCodiEmpr.isEmpty())
        parts << QStringLiteral("Empresa: %1").arg(gStCodiEmpr);
    parts << QStringLiteral("Servidor: %1").arg(gStParSrv.isEmpty() ? QStringLiteral("local") : gStParSrv);
    parts << QStringLiteral("Módulos: %1").arg(ModuleCount());
    m_estado->setText(parts.join(QStringLiteral("   ")));
    m_cerrar->setEnabled(ModuleCount() > 0);
}

} // namespace hostapp
