#include "app/FolderDialogChooser.h"

#include "core/DiagnosticLogger.h"

#include <QCoro/QCoroSignal>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

namespace kestrune {

namespace {

// The item named `name` in the scene below `item`, popups included.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Without a desktop's own dialog, Qt draws the folder dialog as a popup inside the window, a
// list 400 pixels high between its header and its buttons, placed with no margins: nothing
// keeps its buttons inside a window that is smaller than it (larger fonts, a small screen).
// With margins the popup is moved and sized to fit inside the window, the list giving up the
// height. The popup is the root object of the items Qt's dialog file makes.
void keepInsideWindow(QWindow *window)
{
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    QQuickItem *list
        = quickWindow ? findItem(quickWindow->contentItem(), QStringLiteral("folderDialogListView")) : nullptr;
    QQmlContext *context = list ? qmlContext(list) : nullptr;
    QObject *popup = context ? context->contextObject() : nullptr;
    if (popup && popup->inherits("QQuickPopup"))
        popup->setProperty("margins", 8);
}

} // namespace

FolderDialogChooser::FolderDialogChooser(QQmlEngine &engine, QWindow *parentWindow, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_parentWindow(parentWindow)
{
}

FolderAccessStore::Chooser FolderDialogChooser::chooser()
{
    QPointer<FolderDialogChooser> self(this);
    return [self](FolderChoiceRequest request) -> QCoro::Task<QList<QUrl>> {
        if (!self)
            co_return QList<QUrl>();
        co_return co_await self->choose(std::move(request));
    };
}

void FolderDialogChooser::finish(const QList<QUrl> &folders)
{
    m_chosen = folders;
    Q_EMIT finished();
}

QCoro::Task<QList<QUrl>> FolderDialogChooser::choose(FolderChoiceRequest request)
{
    if (m_dialog)
        co_return QList<QUrl>(); // one dialog at a time
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Kestrune/app/GrantFolderDialog.qml")));
    QVariantMap properties {{QStringLiteral("title"), request.title},
        {QStringLiteral("acceptLabel"), request.acceptLabel},
        {QStringLiteral("chooser"), QVariant::fromValue<QObject *>(this)}};
    if (m_parentWindow)
        properties.insert(QStringLiteral("parentWindow"), QVariant::fromValue<QObject *>(m_parentWindow.data()));
    // Creating from a component that did not load crashes in Qt 6.4.
    QObject *dialog = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    if (!dialog) {
        qWarning() << "The folder dialog did not load:" << component.errorString();
        DiagnosticLogger::error(QStringLiteral("FolderAccess"),
            QStringLiteral("The folder dialog did not load: ") + component.errorString());
        co_return QList<QUrl>();
    }
    // Owned by the chooser, so a window closed with its dialog open takes the dialog along.
    dialog->setParent(this);
    m_dialog = dialog;
    m_chosen.clear();
    QMetaObject::invokeMethod(dialog, "open");
    keepInsideWindow(m_parentWindow);
    co_await qCoro(this, &FolderDialogChooser::finished);
    dialog->deleteLater(); // it is still inside its own signal
    co_return m_chosen;
}

} // namespace kestrune
