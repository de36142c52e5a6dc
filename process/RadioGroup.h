#pragma once
// A radio group: a captioned box whose items are radio buttons laid out in columns
// (filled column by column), one of them chosen. The chosen position is the button's
// id, so the order of the items is what callers read.
#include "process/DNmItzor.h"
#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

class QRadioButton;

class PROCESS_EXPORT TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    // The chosen position, -1 when none.
    int ItemIndex() const { return m_buttons->checkedId(); }
    // A position outside the items chooses none.
    void SetItemIndex(int index);
    int Count() const { return int(m_buttons->buttons().size()); }
    QRadioButton* Button(int index) const;
    QButtonGroup* Buttons() const { return m_buttons; }

private:
    QButtonGroup* m_buttons;
};
