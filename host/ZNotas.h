#pragma once
// Form notes: the title the form's messages carry and the form's own name.
#include "host/HostExport.h"
#include <QObject>
#include <QString>

class ZHOST_EXPORT TZNotas : public QObject
{
    Q_OBJECT
public:
    explicit TZNotas(QObject* owner = nullptr) : QObject(owner) {}
    QString TituloForma;
    QString Forma;
};
