#include "DLLUFORM.h"
#include "host/Ugnproce.h"
#include "rtl/SysUtils.h"
#include <QStringList>

namespace {

bool esBlancoOControl(QChar c)
{
    return c.unicode() <= 0x20;
}

// The first position at or after `pos` whose character is not blank or control.
qsizetype saltarBlancos(const QString& texto, qsizetype pos)
{
    while (pos < texto.size() && esBlancoOControl(texto.at(pos)))
        ++pos;
    return pos;
}

bool empiezaConAnd(const QString& entrada)
{
    if (entrada.size() < 3)
        return false;
    const char16_t a = entrada.at(0).unicode() & ~0x20, n = entrada.at(1).unicode() & ~0x20,
                   d = entrada.at(2).unicode() & ~0x20;
    return a == u'A' && n == u'N' && d == u'D';
}

} // namespace

void SepararParametros(QString& pStParHpv)
{
    const QChar blanco(u' ');
    const QChar comillas(u'"');
    auto* lista = new QStringList;
    gSlParams = lista;

    // The text is consumed from the front: a taken token is always a prefix of what
    // remains, and trimming after it only skips blanks at the front, since the end of
    // the trimmed text never moves. Positions are kept as offsets, so a long text costs
    // one pass.
    const QString texto = pStParHpv;
    qsizetype fin = texto.size();
    while (fin > 0 && esBlancoOControl(texto.at(fin - 1)))
        --fin;
    const qsizetype ultimo = fin - 1; // the last character of the trimmed text

    qsizetype pos = 0;
    while (pos < fin) {
        qsizetype i = pos;
        for (;; ++i) {
            const QChar c = texto.at(i);
            if (c == blanco || (c != comillas && i >= ultimo)) {
                // A word: everything before a blank, or up to the end of the text.
                const qsizetype largo = (c == blanco ? i : i + 1) - pos;
                lista->append(rtl::Trim(texto.mid(pos, largo)));
                pos = saltarBlancos(texto, pos + largo);
                break;
            }
            if (c == comillas) {
                // A quote ends the word before it, if any, and opens a phrase.
                const QString palabra = rtl::Trim(texto.mid(pos, i - pos));
                if (!palabra.isEmpty())
                    lista->append(palabra);
                const qsizetype cierre = texto.indexOf(comillas, i + 1);
                if (cierre < 0) {
                    lista->append(rtl::Trim(texto.mid(i + 1)));
                    pos = fin;
                } else {
                    lista->append(rtl::Trim(texto.mid(i + 1, cierre - i - 1)));
                    pos = saltarBlancos(texto, cierre + 1);
                }
                break;
            }
        }
    }

    // Walking backwards leaves the first condition entry in the text.
    pStParHpv.clear();
    for (qsizetype k = lista->size() - 1; k >= 0; --k) {
        if (empiezaConAnd(lista->at(k))) {
            pStParHpv = lista->at(k);
            lista->removeAt(k);
        }
    }
}
