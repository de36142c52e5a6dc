#include "host/ZRDBQbe.h"
#include "data/DataSet.h"
#include "host/Guard.h"
#include "rtl/Exceptions.h"
#include <QApplication>
#include <QScopeGuard>

TZRDBQbe::TZRDBQbe(QWidget* parent) : QPushButton(QStringLiteral("&Consultar"), parent)
{
    setObjectName(QStringLiteral("ZRDBQbe1"));
    setToolTip(QStringLiteral("Consultar los registros"));
    // OnClick is tested at each click, so it can be assigned or replaced after construction.
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            host::Guard([this] { OnClick(); });
    });
}

void TZRDBQbe::SetDataset(data::TDataSet* dataSet)
{
    m_dataSet = dataSet;
}

void TZRDBQbe::Inicializar(bool pBoAbrir)
{
    if (!m_dataSet)
        throw rtl::EGeneralError(QStringLiteral("La consulta no tiene un conjunto de datos asignado"));
    m_dataSet->Close();
    if (OnSetupParametros)
        OnSetupParametros();
    if (!pBoAbrir)
        return;
    // A large month takes seconds to arrive: the user sees that it is on its way.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    emit consultando(true);
    const auto fin = qScopeGuard([this] {
        QApplication::restoreOverrideCursor();
        emit consultando(false);
    });
    m_dataSet->Open();
}
