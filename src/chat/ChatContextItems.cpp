/*
 * Collects what accompanies a chat message and the folders granted to the agent, and presents both
 * as lists for the view. It keeps no lists itself: files and pastes go to the view model's
 * composer, folders go to the folder store, and the list getters rebuild their result from those
 * two on each read. For that reason the constructor forwards their change signals, so that a bound
 * view knows when to read again. Either object may be missing, and the methods that need one test
 * it first. The two paste methods return true when the field must not paste as well.
 */
#include "chat/ChatContextItems.h"

#include "app/FolderAccessStore.h"
#include "chat/ChatComposer.h"
#include "chat/ChatViewModel.h"
#include "chat/UnsentImages.h"
#include "core/DiagnosticLogger.h"
#include "persistence/PastedImages.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSaveFile>
#include <algorithm>

namespace kestrune {

ChatContextItems::ChatContextItems(ChatViewModel *viewModel, FolderAccessStore *folderStore, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_folderStore(folderStore)
{
    // Either pointer may be null; its signals are then simply not connected. Signal is connected
    // to signal, as there is nothing to recompute here: the getters work from live data.
    if (viewModel) {
        // Whether an attached image is sent depends on the provider.
        connect(viewModel, &ChatViewModel::currentProviderIdChanged, this, &ChatContextItems::attachmentsChanged);
        connect(viewModel->composer(), &ChatComposer::attachmentsChanged, this, &ChatContextItems::attachmentsChanged);
    }
    if (folderStore)
        connect(folderStore, &FolderAccessStore::foldersChanged, this, &ChatContextItems::foldersChanged);
}

QString ChatContextItems::folderHelp() const
{
    // A missing store reads as zero folders, which gives the text that invites the user to grant
    // one.
    return folderHelpText(m_folderStore ? int(m_folderStore->folders().size()) : 0);
}

QVariantList ChatContextItems::folderList() const
{
    QVariantList list;
    if (!m_folderStore)
        return list;
    for (const QUrl &folder : m_folderStore->folders()) {
        const QString path = folder.toLocalFile();
        // QFileInfo::fileName() is empty for a path that ends in a slash, such as the root "/", so
        // the whole path is shown then instead of a blank chip. "/home/ann/src" shows as "src".
        list.append(QVariantMap {{QStringLiteral("url"), folder}, {QStringLiteral("path"), path},
            {QStringLiteral("name"), QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName()}});
    }
    return list;
}

QVariantList ChatContextItems::attachmentList() const
{
    QVariantList list;
    if (!m_viewModel)
        return list;
    const QString provider = m_viewModel->currentProviderId();
    // The id goes out as text because the view hands the same text back to removeAttachment(),
    // which parses it into a QUuid again.
    for (const ChatAttachment &attachment : m_viewModel->composer()->attachments())
        list.append(QVariantMap {{QStringLiteral("id"), attachment.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("fileName"), attachment.fileName}, {QStringLiteral("isImage"), attachment.isImage},
            {QStringLiteral("isPastedText"), attachment.pastedText.has_value()},
            {QStringLiteral("path"), attachment.url.toLocalFile()},
            {QStringLiteral("notSent"), UnsentImages::isUnsent(provider, attachment)}});
    return list;
}

QString ChatContextItems::unsentImagesNotice() const
{
    return m_viewModel ? UnsentImages::notice(m_viewModel->currentProviderId(), m_viewModel->composer()->attachments())
                       : QString();
}

QUrl ChatContextItems::attachFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

QString ChatContextItems::folderHelpText(int count)
{
    if (count <= 0)
        return QStringLiteral("Grant folder access \u2014 the agent will use these as its working context");
    // The second argument is only the plural ending: 1 gives "1 folder granted", 3 gives "3
    // folders granted".
    return QStringLiteral("%1 folder%2 granted \u2014 tap to add more")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

bool ChatContextItems::isFolder(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

ChatContextItems::Split ChatContextItems::splitFoldersAndFiles(const QList<QUrl> &urls)
{
    Split split;
    // The conditional picks one of the two lists itself, not a copy, so append() changes `split`
    // directly and the order within each list follows the input.
    for (const QUrl &url : urls)
        (isFolder(url) ? split.folders : split.files).append(url);
    return split;
}

void ChatContextItems::attach()
{
    // A picker answers within this call. Without one the choice comes later, when the view calls
    // attachChosen() after its dialog. A cancelled picker gives an empty list, which
    // attachChosen() passes over.
    if (m_filePicker)
        attachChosen(m_filePicker());
    else
        Q_EMIT attachDialogRequested();
}

void ChatContextItems::attachChosen(const QList<QUrl> &urls)
{
    const Split split = splitFoldersAndFiles(urls);
    // The two halves are guarded separately: without a folder store the files are still attached,
    // and without a view model the folders are still granted.
    if (!split.files.isEmpty() && m_viewModel)
        m_viewModel->composer()->addAttachments(split.files);
    if (!split.folders.isEmpty() && m_folderStore)
        m_folderStore->addFolders(split.folders);
}

void ChatContextItems::attachDialogFailed(bool hadWindow)
{
    const QString why = hadWindow ? QStringLiteral("the desktop did not show it")
                                  : QStringLiteral("the chat has no window to show it in yet");
    // Logged before the view model is tested, so the failure is recorded even when there is no
    // chat left to show it.
    DiagnosticLogger::error(QStringLiteral("Chat"), QStringLiteral("The attach dialog did not open: ") + why);
    if (m_viewModel)
        m_viewModel->showError(QStringLiteral("The file chooser could not be opened: ") + why
            + QStringLiteral(". Drop files on this window to attach them."));
}

namespace {

// True means an image is offered, not that it can be decoded; clipboardPng() may still come back
// empty. The format names are searched too, for an image offered only under a type such as
// "image/webp" that hasImage() does not report.
bool holdsImage(const QMimeData &data)
{
    if (data.hasImage())
        return true;
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(),
        [](const QString &format) { return format.startsWith(QStringLiteral("image/")); });
}

// The clipboard's image as PNG bytes: as the clipboard holds them when it offers PNG, else
// converted. Empty when it holds no image that reads.
QByteArray clipboardPng(const QMimeData &data)
{
    // PNG bytes are taken unchanged, which spares decoding and encoding the image again.
    QByteArray png = data.data(QStringLiteral("image/png"));
    if (!png.isEmpty())
        return png;
    // The cast gives a null image when the clipboard has no decoded one. The loop then tries each
    // image format in the offered order and stops at the first that decodes.
    auto image = qvariant_cast<QImage>(data.imageData());
    for (const QString &format : data.formats()) {
        if (!image.isNull())
            break;
        if (format.startsWith(QStringLiteral("image/")))
            image = QImage::fromData(data.data(format));
    }
    if (image.isNull())
        return {};
    // The buffer writes straight into `png`, which is empty at this point. On a failed save an
    // empty array is returned rather than `png`, since that may already hold part of an image.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

} // namespace

bool ChatContextItems::pasteImage()
{
    // The checks run from cheap to costly: the image is converted only once the clipboard is known
    // to hold an image and no text.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!m_viewModel || !data || data->hasText() || !holdsImage(*data))
        return false;
    const QByteArray png = clipboardPng(*data);
    if (png.isEmpty())
        return false;
    const QString path = PastedImages::newPath();
    // QSaveFile writes to a temporary file and puts it at `path` only on commit(), so a failed or
    // short write leaves no half image there. The commit must come before the composer is given
    // the path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        m_viewModel->showError(QStringLiteral("The pasted image could not be kept: ") + file.errorString());
        // The paste counts as handled although it failed: the user has been told, and the field
        // has nothing to add.
        return true;
    }
    // The composer takes charge of the file only when it returns true. After a refusal nothing
    // else would remove it, so it is deleted here.
    if (!m_viewModel->composer()->attachPastedImage(path))
        QFile::remove(path); // over the image size limit: refused, as a chosen one would be
    return true;
}

bool ChatContextItems::handleDroppedUrls(const QList<QUrl> &urls)
{
    bool any = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // Set before the item is handed on, so the result says that a local item was dropped, not
        // that it was accepted.
        any = true;
        if (isFolder(url)) {
            if (m_folderStore)
                m_folderStore->addFolders({url});
        } else if (m_viewModel) {
            m_viewModel->composer()->addAttachments({url});
        }
    }
    return any;
}

void ChatContextItems::removeFolder(const QUrl &url)
{
    if (m_folderStore)
        m_folderStore->remove(url);
}

void ChatContextItems::removeAttachment(const QString &id)
{
    // Text that is not a valid id parses to the null QUuid.
    if (m_viewModel)
        m_viewModel->composer()->removeAttachment(QUuid::fromString(id));
}

bool ChatContextItems::pasteIfLong(bool selection)
{
    if (!m_viewModel)
        return false;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    QString text = clipboard->text(selection ? QClipboard::Selection : QClipboard::Clipboard);
    // Sizes are counted in UTF-16 units, and the limit itself still fits: 9,990 in the field plus
    // 10 pasted is left to the field, while 9,990 plus 11 becomes an attachment.
    if (m_viewModel->composer()->inputText().size() + text.size() <= ChatComposer::fieldTextLimit)
        return false;
    m_viewModel->composer()->attachPastedText(std::move(text));
    return true;
}

} // namespace kestrune
