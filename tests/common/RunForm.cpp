/*
 * Sets the form's widgets and calls the button's handler directly, with the dates and checkbox set
 * before that call and the header and folder after it.
 */
#include "tests/common/RunForm.h"
#include "process/UNmItzor.h"
#include "rtl/DateTime.h"
#include "rtl/SysUtils.h"
#include <QCheckBox>
#include <QLineEdit>

namespace runtest {

void fillForm(TFrmNmItzor& form, const QString& folder)
{
    form.EdtFecInic->setText(rtl::DateToStr(rtl::EncodeDate(2024, 1, 1)));
    form.EdtFecFina->setText(rtl::DateToStr(rtl::EncodeDate(2024, 1, 31)));
    form.chkNomina->setChecked(true);
    form.ZRDBQbe1Click(form.ZRDBQbe1);
    form.EdtTexCabe->setText(QStringLiteral("INTERFAZ CONTABLE ENERO"));
    form.EdtFilePath->setText(folder);
}

} // namespace runtest
