#include "app/FolderDialogChooser.h"

#include "core/DiagnosticLogger.h"

#include <QCoro/QCoroSignal>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QWindow>

namespace kestrune {

namespace {

// Without a desktop's own dialog, Qt draws the folder dialog inside the window, with a list
// 400 pixels high under its header and above its buttons: in a chat window of its default
// height the buttons fell below the window's edge. With margins the popup is moved and sized
// to fit inside the window, the list giving up the height.
void keepInsideWindow(QObject *dialog)
{
    for (QObject *child : dialog->findChildren<QObject *>()) {
        if (child->inherits("QQuickPopup"))
            child->setProperty("margins", 8);
    }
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
    keepInsideWindow(dialog);
    co_await qCoro(this, &FolderDialogChooser::finished);
    dialog->deleteLater(); // it is still inside its own signal
    co_return m_chosen;
}

} // namespace kestrune
