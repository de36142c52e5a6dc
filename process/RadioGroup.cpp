/*
 * Builds the grid of radio buttons and maps positions to buttons through the ids of the button
 * group.
 */
#include "process/RadioGroup.h"
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), m_buttons(new QButtonGroup(this))
{
    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(18);
    const int cols = qMax(1, columns);
    // Rounds up: 4 items in 2 columns give 2 rows, so item 2 lands at row 0, column 1. With no
    // items rows is 0, but the loop that divides by it never runs.
    const int rows = (int(items.size()) + cols - 1) / cols;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        m_buttons->addButton(b, i);
        layout->addWidget(b, i % rows, i / rows);
    }
    for (int c = 0; c < cols; ++c)
        layout->setColumnStretch(c, 1);
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton* b = m_buttons->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group cannot uncheck its last button directly.
    m_buttons->setExclusive(false);
    for (QAbstractButton* b : m_buttons->buttons())
        b->setChecked(false);
    m_buttons->setExclusive(true);
}

QRadioButton* TRadioGroup::Button(int index) const
{
    // Null for a position outside the items.
    return qobject_cast<QRadioButton*>(m_buttons->button(index));
}
