/*
 * Records accessibility events as lines of text in the order they arrive. Qt takes a plain
 * function as handler, so tell() finds the current object's list through the file-wide g_told,
 * which the constructor sets and the destructor clears.
 */
#include "support/ReaderOrder.h"

#include <QAccessible>

namespace kestrune::test {

namespace {

QStringList *g_told = nullptr;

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
    else if (event->type() == QAccessible::ObjectShow && iface->role() == QAccessible::Window)
        g_told->append(QStringLiteral("showing ") + iface->text(QAccessible::Name));
}

} // namespace

ReaderOrder::ReaderOrder()
    : m_listening(tell)
{
    g_told = &m_told;
}

ReaderOrder::~ReaderOrder()
{
    // Runs before m_listening is destroyed, so events sent during the teardown are ignored.
    g_told = nullptr;
}

bool ReaderOrder::activeFirst(const QString &title, const QString &control) const
{
    const qsizetype active = m_told.indexOf(QStringLiteral("active ") + title);
    const qsizetype focus = m_told.indexOf(QStringLiteral("focus ") + control);
    // A missing entry has index -1, so either one missing gives false. Only first occurrences
    // count.
    return active >= 0 && focus > active;
}

} // namespace kestrune::test
