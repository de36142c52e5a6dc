/*
 * Binds a two-argument call on the classic ProgID to the transfer code. A call passes the argument
 * count check and requireSession, then has its caller's folder resolved, and only then reaches
 * transfer::answerTransfer, whose status it returns. A wrong count is thrown as CallError, while a
 * folder failure is answered through the response argument.
 */
#include "server/methods/GenericMethod.h"
#include "rtl/Exceptions.h"
#include "transfer/ServerTransfer.h"

namespace server {

void registerGeneric(Registry& registry, std::function<QString(const CallContext&)> userFolder)
{
    // Comes before the lambda's capture, which moves userFolder away; swapped, this call would be
    // given a moved-from function.
    registry.setFileFolder(kClassicProgId, userFolder);
    registry.addMethod(kClassicProgId, QStringLiteral("Generic"),
                       [userFolder = std::move(userFolder)](CallContext& ctx, QList<rtl::Variant>& args) {
                           if (args.size() != 2)
                               throw CallError(CallError::InvalidArgument,
                                               QStringLiteral("Generic espera dos argumentos: la solicitud y la "
                                                              "respuesta"));
                           requireSession(ctx);
                           QString folder;
                           try {
                               folder = userFolder(ctx);
                           } catch (const rtl::Exception& e) {
                               args[1] = rtl::Variant(QList<rtl::Variant>{rtl::Variant(e.message())});
                               return rtl::Variant(qint32(1));
                           }
                           // Taken from the request before the transfer runs. The count is tested
                           // ahead of at(0), so an empty array is simply not a PutFile.
                           const bool put = args[0].isArray() && args[0].arrayCount() > 0 && args[0].at(0).isString() &&
                                            args[0].at(0).toString() == QLatin1String("PutFile");
                           const qint32 status = transfer::answerTransfer(args[0], args[1], folder,
                                                                          ctx.maxMessageBytes);
                           // The request goes back as a by-reference argument; nobody reads
                           // it, so a sent file does not travel back to its sender.
                           if (put)
                               args[0] = rtl::Variant();
                           return rtl::Variant(status);
                       });
}

} // namespace server
