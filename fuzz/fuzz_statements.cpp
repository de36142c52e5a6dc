// The statement recogniser against a literal reading of the statements the server
// accepts: the movement statement's twenty lines (the type list a non-empty subset of
// N, S, A, P in that order), the three cleanup DELETEs and the four territory SELECTs,
// every line ended by CR LF or LF, the last line's end optional. For any text both
// accept it, with the same types, or both refuse it.
//
// The input drives a builder: a statement's canonical lines (or none), then edits
// (lines dropped, repeated, moved, taken from another statement, type lists of any
// codes in any order, blanks added or removed, bytes changed), then each line's end.
// An input whose first byte is 0xff is the text itself.
#include "server/db/Statements.h"
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace st = server::statements;

// The statements as the module sends them, written out once more here.
const char* const kHead[] = {
    "SELECT D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,",
    "D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,",
    "D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,D.COD_TREL,",
    "F.NOM_CUEN,SUM(D.VAL_TRAN) VAL_TRAN,E.INI_EMPR,D.CCO_RELA",
    "FROM NM_NCMOV D,GN_EMPRE E,NM_NCMCO F",
    "WHERE D.COD_EMPR = E.COD_EMPR",
    "AND D.COD_EMPR = F.COD_EMPR",
    "AND D.COD_CONT = F.COD_CONT",
    "AND D.COD_CUEN = F.COD_CUEN",
    "AND D.SUB_CUE1 = F.SUB_CUE1",
    "AND D.SUB_CUE2 = F.SUB_CUE2",
    "AND D.SUB_CUE3 = F.SUB_CUE3",
    "AND D.SUB_CUE4 = F.SUB_CUE4",
    "AND D.SUB_CUE5 = F.SUB_CUE5",
    "AND FEC_PROC BETWEEN :PDTFEC_INIC AND :PDTFEC_FINA",
};
const char kTypePrefix[] = "AND D.TIP_CONT IN (";
const char* const kGrouping[] = {
    "GROUP BY D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,",
    "D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,",
    "D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,d.COD_TREL,",
    "F.NOM_CUEN,D.NAT_TRAN,E.INI_EMPR,D.CCO_RELA",
};
const char* const kCleanup[] = {
    (" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
     "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
     "UPPER(RTRIM(:PST_COD_PROG))) "),
    (" DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
     "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
     "UPPER(RTRIM(:PST_COD_PROG))) "),
    (" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
     "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) "),
};
const char* const kTerritory[] = {
    "select * from gn_paise",
    "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0",
    "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0",
    "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
};
const char kCodes[] = "NSAP";

// The literal reading: the text from `pos` on holds `line`, then a line end; the last
// line may instead end the text. Moves pos past both.
bool takeLine(const QString& text, qsizetype& pos, const QString& line, bool last)
{
    if (QStringView(text).mid(pos).left(line.size()) != line)
        return false;
    pos += line.size();
    if (QStringView(text).mid(pos).startsWith(u"\r\n"))
        pos += 2;
    else if (QStringView(text).mid(pos).startsWith(u"\n"))
        pos += 1;
    else if (pos != text.size())
        return false;
    return !last || pos == text.size();
}

// The type line: its prefix, quoted one-letter codes joined by commas, ")" and a line
// end. The codes as written, or nothing when the line is not of that form.
std::optional<QString> takeTypeLine(const QString& text, qsizetype& pos)
{
    const QString prefix = QString::fromLatin1(kTypePrefix);
    if (QStringView(text).mid(pos).left(prefix.size()) != prefix)
        return std::nullopt;
    qsizetype p = pos + prefix.size();
    QString codes;
    for (;;) {
        if (p + 3 > text.size() || text[p] != u'\'' || text[p + 2] != u'\'')
            return std::nullopt;
        codes += text[p + 1];
        p += 3;
        if (p < text.size() && text[p] == u',') {
            ++p;
            continue;
        }
        if (p < text.size() && text[p] == u')') {
            ++p;
            break;
        }
        return std::nullopt;
    }
    if (QStringView(text).mid(p).startsWith(u"\r\n"))
        p += 2;
    else if (QStringView(text).mid(p).startsWith(u"\n"))
        p += 1;
    else
        return std::nullopt;
    pos = p;
    return codes;
}

// Each code one of the four, none twice, in their fixed order.
bool acceptedCodes(const QString& codes)
{
    int previous = -1;
    for (QChar c : codes) {
        const char* at = c.unicode() < 0x80 ? std::strchr(kCodes, char(c.unicode())) : nullptr;
        if (!at || c.unicode() == 0 || int(at - kCodes) <= previous)
            return false;
        previous = int(at - kCodes);
    }
    return !codes.isEmpty();
}

std::optional<QString> literalMovement(const QString& text)
{
    qsizetype pos = 0;
    for (const char* line : kHead)
        if (!takeLine(text, pos, QString::fromLatin1(line), false))
            return std::nullopt;
    const std::optional<QString> codes = takeTypeLine(text, pos);
    if (!codes || !acceptedCodes(*codes))
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!takeLine(text, pos, QString::fromLatin1(kGrouping[i]), i == 3))
            return std::nullopt;
    return codes;
}

template <size_t N> std::optional<int> literalOneLine(const QString& text, const char* const (&statements)[N])
{
    for (size_t i = 0; i < N; ++i) {
        qsizetype pos = 0;
        if (takeLine(text, pos, QString::fromLatin1(statements[i]), true))
            return int(i);
    }
    return std::nullopt;
}

// The builder's text from the input.
std::string build(FuzzedDataProvider& in)
{
    std::vector<std::string> lines;
    const auto typeLine = [&] {
        std::string line = kTypePrefix;
        const int n = in.ConsumeIntegralInRange(0, 5);
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                line += ',';
            // Mostly the four codes, sometimes another letter.
            const uint8_t pick = in.ConsumeIntegral<uint8_t>();
            const char code = pick < 224 ? kCodes[pick % 4] : "nsapXQ'"[pick % 7];
            line += '\'';
            line += code;
            line += '\'';
        }
        return line + ')';
    };
    const auto poolLine = [&]() -> std::string {
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: return kHead[in.ConsumeIntegralInRange<size_t>(0, std::size(kHead) - 1)];
        case 1: return kGrouping[in.ConsumeIntegralInRange<size_t>(0, std::size(kGrouping) - 1)];
        case 2: return typeLine();
        case 3: return kCleanup[in.ConsumeIntegralInRange<size_t>(0, std::size(kCleanup) - 1)];
        case 4: return kTerritory[in.ConsumeIntegralInRange<size_t>(0, std::size(kTerritory) - 1)];
        case 5: return {};
        default: return in.ConsumeRandomLengthString(80);
        }
    };

    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        lines.assign(std::begin(kHead), std::end(kHead));
        lines.push_back(typeLine());
        lines.insert(lines.end(), std::begin(kGrouping), std::end(kGrouping));
        break;
    case 1: lines.push_back(kCleanup[in.ConsumeIntegralInRange<size_t>(0, std::size(kCleanup) - 1)]); break;
    case 2: lines.push_back(kTerritory[in.ConsumeIntegralInRange<size_t>(0, std::size(kTerritory) - 1)]); break;
    default: break;
    }

    const int edits = in.ConsumeIntegralInRange(0, 6);
    for (int e = 0; e < edits && in.remaining_bytes() > 0; ++e) {
        const size_t at = lines.empty() ? 0 : in.ConsumeIntegralInRange<size_t>(0, lines.size() - 1);
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: // dropped
            if (!lines.empty())
                lines.erase(lines.begin() + long(at));
            break;
        case 1: // repeated
            if (!lines.empty())
                lines.insert(lines.begin() + long(at), lines[at]);
            break;
        case 2: // moved
            if (!lines.empty())
                std::swap(lines[at], lines[in.ConsumeIntegralInRange<size_t>(0, lines.size() - 1)]);
            break;
        case 3: // another line put in
            lines.insert(lines.begin() + long(lines.empty() ? 0 : at), poolLine());
            break;
        case 4: // a line replaced
            if (!lines.empty())
                lines[at] = poolLine();
            break;
        case 5: // a blank added
            if (!lines.empty())
                lines[at].insert(in.ConsumeIntegralInRange<size_t>(0, lines[at].size()), 1,
                                 in.ConsumeBool() ? ' ' : '\t');
            break;
        case 6: // a character removed
            if (!lines.empty() && !lines[at].empty())
                lines[at].erase(in.ConsumeIntegralInRange<size_t>(0, lines[at].size() - 1), 1);
            break;
        default: // a byte changed
            if (!lines.empty() && !lines[at].empty())
                lines[at][in.ConsumeIntegralInRange<size_t>(0, lines[at].size() - 1)] = char(
                    in.ConsumeIntegral<uint8_t>());
            break;
        }
    }

    std::string text;
    const char* const ends[] = {"\r\n", "\n", "", "\r", "\r\r\n", " \r\n", "\n\n"};
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        // Mostly the two line ends the rules name; the last line's end is optional.
        const uint8_t pick = in.ConsumeIntegral<uint8_t>();
        if (i + 1 == lines.size() && pick >= 192)
            break;
        text += pick < 96 ? ends[0] : pick < 176 ? ends[1] : ends[pick % std::size(ends)];
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes;
    if (size > 0 && data[0] == 0xff) {
        bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    } else {
        FuzzedDataProvider in(data, size);
        bytes = build(in);
    }
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));

    const std::optional<st::MovementTypes> movement = st::recogniseMovement(text);
    const std::optional<QString> literal = literalMovement(text);
    if (movement.has_value() != literal.has_value())
        std::abort();
    if (movement && movement->codes().join(QString()) != *literal)
        std::abort();

    const std::optional<st::Cleanup> cleanup = st::recogniseCleanup(text);
    const std::optional<int> literalCleanup = literalOneLine(text, kCleanup);
    if (cleanup.has_value() != literalCleanup.has_value() || (cleanup && int(*cleanup) != *literalCleanup))
        std::abort();

    const std::optional<st::Territory> territory = st::recogniseTerritory(text);
    const std::optional<int> literalTerritory = literalOneLine(text, kTerritory);
    if (territory.has_value() != literalTerritory.has_value() || (territory && int(*territory) != *literalTerritory))
        std::abort();

    // What the module sends is recognised, with its types.
    if (movement) {
        const std::optional<st::MovementTypes> again = st::recogniseMovement(st::canonicalMovementText(*movement));
        if (!again || again->codes() != movement->codes())
            std::abort();
    }
    return 0;
}
