#include "support/ReaderOrder.h"

#include <QAccessible>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace kestrune::test {

namespace {

QStringList *g_told = nullptr;

QPlatformAccessibility *platform()
{
    return QGuiApplicationPrivate::platformIntegration()->accessibility();
}

void tell(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!g_told || !iface)
        return;
    if (event->type() == QAccessible::Focus)
        g_told->append(QStringLiteral("focus ") + iface->text(QAccessible::Name));
    else if (event->type() == QAccessible::StateChanged && iface->role() == QAccessible::Window
        && static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().active && iface->state().active)
        g_told->append(QStringLiteral("active ") + iface->text(QAccessible::Name));
}

} // namespace

ReaderOrder::ReaderOrder()
{
    g_told = &m_told;
    QAccessible::installUpdateHandler(tell);
    if (platform())
        platform()->setActive(true);
}

ReaderOrder::~ReaderOrder()
{
    if (platform())
        platform()->setActive(false);
    QAccessible::installUpdateHandler(nullptr);
    g_told = nullptr;
}

bool ReaderOrder::activeFirst(const QString &title, const QString &control) const
{
    const qsizetype active = m_told.indexOf(QStringLiteral("active ") + title);
    const qsizetype focus = m_told.indexOf(QStringLiteral("focus ") + control);
    return active >= 0 && focus > active;
}

} // namespace kestrune::test
