#pragma once
// The query-by-example button. Its click raises OnClick under the guard; the handler
// prepares the statement and calls Inicializar, which raises OnSetupParametros (so the
// handler there sets the dataset's parameters) and then opens the dataset.
#include "host/HostExport.h"
#include <QPointer>
#include <QPushButton>
#include <functional>

namespace data {
class TDataSet;
}

class ZHOST_EXPORT TZRDBQbe : public QPushButton
{
    Q_OBJECT
public:
    explicit TZRDBQbe(QWidget* parent = nullptr);

    // Not owned.
    void SetDataset(data::TDataSet* dataSet);
    data::TDataSet* DataSet() const { return m_dataSet; }

    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    int Tag = 0;

    std::function<void()> OnClick;
    std::function<void()> OnSetupParametros;

    // Closes the dataset, raises OnSetupParametros, then opens the dataset when pBoAbrir.
    // Errors of the handler or of the opening leave this call (the dataset stays
    // closed); without a dataset it fails with a Spanish message. While the dataset
    // opens the cursor is the wait cursor, between consultando(true) and (false).
    void Inicializar(bool pBoAbrir);

signals:
    void consultando(bool activo);

private:
    QPointer<data::TDataSet> m_dataSet;
};
