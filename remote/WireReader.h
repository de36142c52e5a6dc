#pragma once
// The replies read from their serialized bytes as a stream, never as a whole message:
// a row at a time, a byte array into its QByteArray in one copy. The outcome is the
// generated parser's followed by fromWire(): false for the bytes it refuses; a value
// out of the range of its kind, in the message as parsed, raises rtl::EConvertError
// once every byte has been read. size is the number of bytes the stream holds: a length
// beyond the bytes left is refused as malformed, whatever it announces.
#include "data/ProviderClient.h"
#include "rtl/Variant.h"
#include <QList>
#include <google/protobuf/io/zero_copy_stream.h>

namespace remote {

bool readOpenReply(google::protobuf::io::ZeroCopyInputStream* bytes, qint64 size, data::ProviderResult& out);
// The same reading of an Open reply handed to a sink as it goes: its fields before the
// first row, then each row with its texts and byte arrays in place, never the reply whole.
// Refused and a value out of range as readOpenReply says, though rows may have been handed
// over by then; FieldsAfterRows when the reply lists a field after a row, which a sink
// cannot take: read it whole then (readOpenReply). An error the sink raises leaves at once.
enum class OpenRowsOutcome { Read, Refused, FieldsAfterRows };
OpenRowsOutcome readOpenReply(google::protobuf::io::ZeroCopyInputStream* bytes, qint64 size,
                              data::IProviderRowSink& sink);
bool readInvokeReply(google::protobuf::io::ZeroCopyInputStream* bytes, qint64 size, rtl::Variant& result,
                     QList<rtl::Variant>& args);

} // namespace remote
