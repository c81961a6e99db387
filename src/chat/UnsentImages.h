#pragma once

#include "chat/ChatAttachment.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune::UnsentImages {

// Images the chosen provider's wire format cannot carry. They stay attached and are stored
// with the message as the other images are (a provider chosen later may take them), but the
// user is told, before sending and in the transcript, that this model never saw them.

// The provider's display name when its format leaves images out; nothing when it takes them.
std::optional<QString> refusingProvider(const QString &providerId);
// Whether `attachment` is an image that `providerId` would not get.
bool isUnsent(const QString &providerId, const ChatAttachment &attachment);
// The file names of those images, in the order attached.
QStringList names(const QString &providerId, const QList<ChatAttachment> &attachments);
// Said before sending, under the chips: "Ollama (Local) takes no images: x.png will not be
// sent." Empty when every image goes.
QString notice(const QString &providerId, const QList<ChatAttachment> &attachments);
// The user row's line for them: "[Not sent, Ollama (Local) takes no images: x.png]". Empty when
// every image went.
QString rowLine(const QString &providerId, const QList<ChatAttachment> &attachments);

} // namespace kestrune::UnsentImages
