/*
 * Gathers the parts of one chat window, connects their signals, and answers what the view asks
 * about models, folders and attachments. The parts come either through the constructor or from
 * build(), which componentComplete() runs; both routes end in wire(). Getters hold no copies: they
 * read the view model, the folder store or the user settings at each call, and the change signals
 * tell the view when to read again. User actions travel the other way, through the invokable
 * methods to the view model or folder store. Before the parts exist, getters give empty or default
 * answers.
 */
#include "chat/ChatWindowParts.h"

#include "app/ChatWindowController.h"
#include "app/FolderAccessStore.h"
#include "app/FolderDialogChooser.h"
#include "app/NotificationCenter.h"
#include "app/UiEngine.h"
#include "app/VoiceInputManager.h"
#include "chat/ChatModelCatalogue.h"
#include "chat/ChatViewModel.h"
#include "chat/UnsentImages.h"
#include "chat/VoiceChatCoordinator.h"
#include "core/ConversationSession.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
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
#include <QWindow>
#include <algorithm>

namespace kestrune {

ChatWindowParts::ChatWindowParts(QObject *parent)
    : QObject(parent)
{
}

ChatWindowParts::ChatWindowParts(
    QSharedPointer<ChatViewModel> viewModel, FolderAccessStore *folderStore, QObject *voiceInput, QObject *parent)
    : QObject(parent)
    , m_viewModel(std::move(viewModel))
    , m_folderStore(folderStore)
    , m_voiceInput(voiceInput)
{
    // Parts that were handed in must not be built again, and a folder store that was handed in
    // keeps its own chooser: m_chooserGiven stops setHostWindow() from installing a dialog.
    m_complete = true;
    m_chooserGiven = true;
    if (folderStore)
        folderStore->setParent(this);
    if (voiceInput)
        voiceInput->setParent(this);
    wire();
}

ChatWindowParts::~ChatWindowParts()
{
    // The run may outlive the window; it must not wait for an answer nobody can give.
    if (m_viewModel)
        m_viewModel->windowClosed();
}

void ChatWindowParts::setSession(const QVariant &session)
{
    if (m_viewModel)
        return; // the conversation of a window is fixed once its parts exist
    // Only stored here; build() turns it into a conversation later, so no signal is needed yet.
    m_session = session;
}

void ChatWindowParts::componentComplete()
{
    // QML calls this after the initial properties are set, so build() finds the session the view
    // was given.
    m_complete = true;
    if (!m_viewModel)
        build();
}

void ChatWindowParts::build()
{
    std::optional<ConversationSession> session;
    // The exact type is checked as well, because canConvert() also accepts types that merely
    // convert. Anything else, an unset variant included, leaves the optional empty and starts a
    // new chat.
    if (m_session.canConvert<ConversationSession>()
        && m_session.metaType() == QMetaType::fromType<ConversationSession>())
        session = m_session.value<ConversationSession>();
    m_folderStore = new FolderAccessStore(this);
    m_voiceInput = new VoiceInputManager(this);
    // The view model last, once the window's other parts are there.
    m_viewModel = ChatViewModel::create(std::move(session));
    // Wiring comes before the signal because it creates the voice coordinator, which the view
    // reads on the same partsChanged.
    wire();
    Q_EMIT partsChanged();
}

void ChatWindowParts::wire()
{
    if (m_viewModel) {
        ChatViewModel *vm = m_viewModel.data();
        // The menu rows depend on both provider and model, so a change of either one refreshes the
        // label and the menu.
        connect(vm, &ChatViewModel::currentModelIdChanged, this, &ChatWindowParts::modelChanged);
        connect(vm, &ChatViewModel::currentProviderIdChanged, this, &ChatWindowParts::modelChanged);
        // Whether an attached image is sent depends on the provider.
        connect(vm, &ChatViewModel::currentProviderIdChanged, this, &ChatWindowParts::attachmentsChanged);
        connect(vm, &ChatViewModel::attachmentsChanged, this, &ChatWindowParts::attachmentsChanged);
        connect(vm, &ChatViewModel::sessionChanged, this, &ChatWindowParts::tellHost);
        m_voice = new VoiceChatCoordinator(vm, m_voiceInput, this);
    }
    if (m_folderStore)
        connect(m_folderStore, &FolderAccessStore::foldersChanged, this, &ChatWindowParts::foldersChanged);
    // The setting is shared, so a toggle in another window arrives here too. Passing this as
    // context ends the connection when the object is destroyed.
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::chatWindowPinned)
            Q_EMIT pinnedChanged();
    });

    auto &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationCenter::prefillChat, this, [this](const Notification &notification) {
        // Only a text fills the field; any other object is ignored.
        const std::optional<QString> text = notification.textObject();
        // The view model is looked up when the notification arrives, not when the observer is
        // added.
        if (!text || !m_viewModel)
            return;
        m_viewModel->setInputText(*text);
        Q_EMIT focusRequested();
    });
    // Any chat window coming to the front puts every chat window's caret back in its field.
    // (A program without a GUI has no focus window to follow.)
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Qt passes null when no window of the program has the focus. Windows that setHostWindow()
        // has not marked give an invalid property, which reads as false.
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            if (window && window->property(chatWindowProperty).toBool())
                Q_EMIT focusRequested();
        });
    }
}

void ChatWindowParts::setHost(QObject *host)
{
    if (m_host == host)
        return;
    m_host = host;
    Q_EMIT hostChanged();
    // The conversation may exist before the host is set, or start afterwards; this call covers the
    // first order and the sessionChanged connection the second.
    tellHost();
}

void ChatWindowParts::tellHost()
{
    // Without this the window of a new chat would not know the conversation it started: it
    // would keep its default title, and opening that conversation would open a second window.
    auto *controller = qobject_cast<ChatWindowController *>(m_host);
    // A chat that has no session yet is passed over; sessionChanged brings the call back once
    // there is one.
    if (controller && m_viewModel && m_viewModel->session())
        controller->adoptConversation(*m_viewModel->session());
}

QString ChatWindowParts::modelLabel() const
{
    return m_viewModel ? ChatModelCatalogue::modelLabel(m_viewModel->currentModelId()) : QString();
}

QVariantList ChatWindowParts::menuItems() const
{
    if (!m_viewModel)
        return {};
    return ChatModelCatalogue::menuItems(m_viewModel->currentProviderId(), m_viewModel->currentModelId());
}

QString ChatWindowParts::folderHelp() const
{
    return folderHelpText(m_folderStore ? int(m_folderStore->folders().size()) : 0);
}

QVariantList ChatWindowParts::folderList() const
{
    QVariantList list;
    if (!m_folderStore)
        return list;
    for (const QUrl &folder : m_folderStore->folders()) {
        const QString path = folder.toLocalFile();
        // The file name is empty for a root or a path ending in a slash, and the whole path is
        // shown then: "/home/ann/src" gives "src", while "/" stays "/".
        list.append(QVariantMap {{QStringLiteral("url"), folder}, {QStringLiteral("path"), path},
            {QStringLiteral("name"), QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName()}});
    }
    return list;
}

QVariantList ChatWindowParts::attachmentList() const
{
    QVariantList list;
    if (!m_viewModel)
        return list;
    // Read once, so that all rows are judged against the same provider. The id goes out as text
    // without braces, a form removeAttachment() can parse back.
    const QString provider = m_viewModel->currentProviderId();
    for (const ChatAttachment &attachment : m_viewModel->attachments())
        list.append(QVariantMap {{QStringLiteral("id"), attachment.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("fileName"), attachment.fileName}, {QStringLiteral("isImage"), attachment.isImage},
            {QStringLiteral("isPastedText"), attachment.pastedText.has_value()},
            {QStringLiteral("path"), attachment.url.toLocalFile()},
            {QStringLiteral("notSent"), UnsentImages::isUnsent(provider, attachment)}});
    return list;
}

QString ChatWindowParts::unsentImagesNotice() const
{
    return m_viewModel ? UnsentImages::notice(m_viewModel->currentProviderId(), m_viewModel->attachments()) : QString();
}

bool ChatWindowParts::isPinned() const
{
    return UserSettings::instance().boolean(SettingsKeys::chatWindowPinned, false);
}

QString ChatWindowParts::folderHelpText(int count)
{
    // A count of 1 gives "1 folder granted" and 3 gives "3 folders granted". The first arg()
    // inserts digits only, so it cannot add a place marker that the second would fill.
    if (count <= 0)
        return QStringLiteral("Grant folder access \u2014 the agent will use these as its working context");
    return QStringLiteral("%1 folder%2 granted \u2014 tap to add more")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

bool ChatWindowParts::isFolder(const QUrl &url)
{
    // The scheme is tested first, so a remote address is never looked up on disk. A link to a
    // directory counts as a folder, since QFileInfo follows it.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

ChatWindowParts::Split ChatWindowParts::splitFoldersAndFiles(const QList<QUrl> &urls)
{
    Split split;
    // The conditional picks one of the two lists itself, not a copy, so append() changes the
    // result directly.
    for (const QUrl &url : urls)
        (isFolder(url) ? split.folders : split.files).append(url);
    return split;
}

void ChatWindowParts::selectModel(const QString &providerId, const QString &modelId)
{
    if (m_viewModel)
        ChatModelCatalogue::selectModel(*m_viewModel, providerId, modelId);
}

void ChatWindowParts::togglePin()
{
    // Written before the post, so that an observer reading the setting finds the new value.
    UserSettings::instance().setValue(SettingsKeys::chatWindowPinned, !isPinned());
    NotificationCenter::defaultCenter().post(NotificationCenter::chatPinChanged);
}

void ChatWindowParts::attach()
{
    // A cancelled picker returns an empty list, for which attachChosen() does nothing.
    if (m_filePicker)
        attachChosen(m_filePicker());
    else
        Q_EMIT attachDialogRequested();
}

void ChatWindowParts::attachChosen(const QList<QUrl> &urls)
{
    const Split split = splitFoldersAndFiles(urls);
    // Each group is handed over in a single call, unlike a drop, which goes item by item. An empty
    // group makes no call at all.
    if (!split.files.isEmpty() && m_viewModel)
        m_viewModel->addAttachments(split.files);
    if (!split.folders.isEmpty() && m_folderStore)
        m_folderStore->addFolders(split.folders);
}

void ChatWindowParts::attachDialogFailed(bool hadWindow)
{
    const QString why = hadWindow ? QStringLiteral("the desktop did not show it")
                                  : QStringLiteral("the chat has no window to show it in yet");
    // Logged before the view model is checked, so the failure leaves a trace even when there is no
    // chat to show it in.
    DiagnosticLogger::error(QStringLiteral("Chat"), QStringLiteral("The attach dialog did not open: ") + why);
    if (m_viewModel)
        m_viewModel->showError(QStringLiteral("The file chooser could not be opened: ") + why
            + QStringLiteral(". Drop files on this window to attach them."));
}

QUrl ChatWindowParts::attachFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

namespace {

bool holdsImage(const QMimeData &data)
{
    if (data.hasImage())
        return true;
    // Data may offer an image format without hasImage() reporting it; clipboardPng() then tries to
    // decode those bytes itself.
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(),
        [](const QString &format) { return format.startsWith(QStringLiteral("image/")); });
}

// The clipboard's image as PNG bytes: as the clipboard holds them when it offers PNG, else
// converted. Empty when it holds no image that reads.
QByteArray clipboardPng(const QMimeData &data)
{
    QByteArray png = data.data(QStringLiteral("image/png"));
    // PNG bytes pass through undecoded, which avoids a second encoding and keeps them exactly as
    // offered.
    if (!png.isEmpty())
        return png;
    // Gives a null image when the data has none ready, and the loop then tries the image formats
    // in the order offered until one decodes.
    auto image = qvariant_cast<QImage>(data.imageData());
    for (const QString &format : data.formats()) {
        if (!image.isNull())
            break;
        if (format.startsWith(QStringLiteral("image/")))
            image = QImage::fromData(data.data(format));
    }
    if (image.isNull())
        return {};
    // The array is empty at this point, and the buffer writes the encoded image straight into it.
    // After a failed save an empty result is returned in place of whatever was written.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

} // namespace

bool ChatWindowParts::pasteImage()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // Text wins over an image, so a clipboard offering both is pasted by the field as text. The
    // null test on data must stand before the calls that use it.
    if (!m_viewModel || !data || data->hasText() || !holdsImage(*data))
        return false;
    const QByteArray png = clipboardPng(*data);
    // An image format that does not decode is left to the field, like a clipboard without an
    // image.
    if (png.isEmpty())
        return false;
    const QString path = PastedImages::newPath();
    // QSaveFile writes to a temporary file and puts it at the path only on commit(), so a failed
    // write leaves no half image under that name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        m_viewModel->showError(QStringLiteral("The pasted image could not be kept: ") + file.errorString());
        // True although nothing was attached: the paste has been dealt with by the error message,
        // and the field must not try it as well.
        return true;
    }
    if (!m_viewModel->attachPastedImage(path))
        QFile::remove(path); // over the image size limit: refused, as a chosen one would be
    return true;
}

bool ChatWindowParts::handleDroppedUrls(const QList<QUrl> &urls)
{
    bool any = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // Set before anything is handed on, so the result says that a local file was among the
        // items, not that it was accepted.
        any = true;
        if (isFolder(url)) {
            if (m_folderStore)
                m_folderStore->addFolders({url});
        } else if (m_viewModel) {
            // One-element lists keep the dropped order across folders and files, where a split
            // would regroup them.
            m_viewModel->addAttachments({url});
        }
    }
    return any;
}

void ChatWindowParts::removeFolder(const QUrl &url)
{
    if (m_folderStore)
        m_folderStore->remove(url);
}

bool ChatWindowParts::pasteIfLong(bool selection)
{
    if (!m_viewModel)
        return false;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    // The text is read once, so the length that is measured belongs to the same text that is
    // attached.
    QString text = clipboard->text(selection ? QClipboard::Selection : QClipboard::Clipboard);
    // The sum may reach the limit exactly. Were the limit 1000, a field of 900 characters would
    // take a paste of 100 itself, while 101 would become an attachment.
    if (m_viewModel->inputText().size() + text.size() <= ChatViewModel::fieldTextLimit)
        return false;
    m_viewModel->attachPastedText(std::move(text));
    return true;
}

void ChatWindowParts::removeAttachment(const QString &id)
{
    if (m_viewModel)
        m_viewModel->removeAttachment(QUuid::fromString(id));
}

void ChatWindowParts::setHostWindow(QWindow *window)
{
    if (!window)
        return;
    // The mark and the minimum size come before the early return, so they also apply to windows
    // whose parts were handed in.
    window->setProperty(chatWindowProperty, true);
    window->setMinimumSize(QSize(minimumWidth, minimumHeight));
    // The dialog is created once, and needs the folder store: a call made before build() only
    // marks and sizes the window, and a later call is needed to install the chooser.
    if (m_chooserGiven || m_folderChooser || !m_folderStore)
        return;
    m_folderChooser = new FolderDialogChooser(UiEngine::shared(), window, this);
    m_folderStore->setChooser(m_folderChooser->chooser());
}

} // namespace kestrune
