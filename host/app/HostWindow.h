#pragma once
// The host's main window: one tab per loaded plug-in. Loading calls ZOpLoadDllW with
// the session, embeds the returned window and reads the module's server identity;
// the tab forwards its size with CambiarTamano; closing the tab or the window calls
// ZOpUnLoadDll first, which frees the form (the host never deletes it).
#include "host/SComponents.h"
#include "host/app/PluginModule.h"
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

class QTabWidget;
class QLabel;
class QAction;

namespace hostapp {

class THostSession;

struct ModuleInfo
{
    QString path; // canonical: links resolved
    ModuleIdentity identity;
};

class THostWindow : public QMainWindow
{
    Q_OBJECT
public:
    static QString Version();      // the host's version
    static QString FechaVersion(); // the host's date, yyyy-mm-dd

    explicit THostWindow(THostSession* session = nullptr, QWidget* parent = nullptr);
    ~THostWindow() override;

    // Loads a plug-in into a new tab. Every failure (not loadable, entry point missing,
    // the load raised, no window) goes to the error display and answers false; the host
    // keeps running. A module already open, by whatever path or link, is brought to
    // the front.
    bool AbrirModulo(const QString& path, const QString& parametros = QString());
    // Unloads the module of a tab and removes the tab.
    void CerrarModulo(int index);
    void CerrarTodos();
    // What the user's close of a tab does (its close box, "Cerrar módulo"): a process
    // form that is still running is asked first and may close only later, by itself.
    void SolicitarCierre(int index);

    int ModuleCount() const { return int(m_pages.size()); }
    QWidget* Forma(int index) const;
    ModuleInfo Info(int index) const;
    QWidget* Pagina(int index) const;
    QTabWidget* Tabs() const { return m_tabs; }
    // The bridge connection settings, from the last module loaded.
    SDCOMConnection& Puente() { return m_puente; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Page;
    void abrirDialogo();
    void actualizarEstado();
    void alCerrarseForma(QWidget* pagina);
    bool esperaCierre() const;

    THostSession* m_session;
    QTabWidget* m_tabs = nullptr;
    QLabel* m_estado = nullptr;
    QAction* m_cerrar = nullptr;
    std::vector<Page*> m_pages;
    SDCOMConnection m_puente;
    // The user quit while a form waited for its process: the window closes once the
    // last of them has closed.
    bool m_salirAlCerrar = false;
};

} // namespace hostapp
