#include "support/PlainTextRule.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <private/qqmlbinding_p.h>
#include <private/qqmldata_p.h>
#include <private/qqmlproperty_p.h>
#include <typeinfo>

namespace kestrune::test {

namespace {

// Where an object was declared: a file of ours, a test's own QML, a style's file, or nowhere
// (made by C++ inside another item).
QString declaredIn(const QObject *object)
{
    const QQmlContext *context = qmlContext(object);
    return context ? context->baseUrl().toString() : QString();
}

// Qt's own controls, from its resources or its installed QML folder.
bool declaredByStyle(const QObject *object)
{
    return object && declaredIn(object).contains(QLatin1String("/QtQuick/"));
}

bool declaredByUs(const QObject *object)
{
    return !declaredIn(object).isEmpty() && !declaredByStyle(object);
}

QString describe(const QObject *object)
{
    QString where = declaredIn(object);
    if (const QQmlData *data = QQmlData::get(object); data && data->lineNumber > 0)
        where += QStringLiteral(":%1").arg(data->lineNumber);
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(object->metaObject()->className()), object->objectName(), where);
}

// Whether a property takes its value from a binding that can change: a translation of a fixed
// string does not count, nor does a binding that depends on nothing.
bool boundToData(QObject *object, const char *name)
{
    const QQmlProperty property(object, QString::fromLatin1(name));
    if (!property.isValid())
        return false;
    QQmlAbstractBinding *binding = QQmlPropertyPrivate::binding(property);
    if (!binding)
        return false;
    if (binding->kind() != QQmlAbstractBinding::QmlBinding)
        return true;
    auto *qmlBinding = static_cast<QQmlBinding *>(binding);
    if (!qmlBinding->dependencies().isEmpty())
        return true;
    // A translation binding depends only on the language; others follow what they read.
    return qmlBinding->hasDependencies()
        && !QByteArray(typeid(*qmlBinding).name()).contains("Translation");
}

bool showsImageTag(const QString &text)
{
    return text.contains(QLatin1String("<img"), Qt::CaseInsensitive);
}

// The Markdown view's own markup: escaped text inside the few tags it makes.
bool onlyOwnMarkup(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>?"));
    static const QRegularExpression own(QStringLiteral(
        "^<(?:/(?:b|i|code|span|a)|(?:b|i|code)|span style=\"white-space:pre-wrap\"|a(?: (?:style|href)=\"[^\"<>]*\")+)>$"));
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        if (!own.match(it.next().captured()).hasMatch())
            return false;
    }
    return true;
}

bool isTextItem(const QObject *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit");
}

void checkText(QQuickItem *item, QStringList &faults)
{
    // A test's deliberate markup control, there to show that markup would have been fetched.
    if (item->objectName() == QLatin1String("markupControl"))
        return;
    const QString text = item->property("text").toString();
    if (item->property("textFormat").toInt() == 0) // plain text in both Text and TextEdit
        return;
    if (item->property("escapedMarkup").toBool()) {
        // Its text reads back as a whole document: the markup it was given is what to check.
        const QString markup = item->property("markup").toString();
        if (!onlyOwnMarkup(markup))
            faults.append(QStringLiteral("%1 holds markup the Markdown view did not make: %2")
                              .arg(describe(item), markup.left(200)));
        return;
    }
    if (showsImageTag(text))
        faults.append(QStringLiteral("%1 reads outside text as markup: %2").arg(describe(item), text.left(200)));
    else if (declaredByUs(item) && boundToData(item, "text"))
        faults.append(QStringLiteral("%1 reads text bound to data without naming it plain").arg(describe(item)));
}

// A control that draws its text with the style's own content item, which reads it as markup.
void checkControl(QObject *control, const char *textName, QQuickItem *shownBy, QStringList &faults)
{
    if (!shownBy || !declaredByStyle(shownBy))
        return;
    if (control->metaObject()->indexOfProperty(textName) < 0)
        return;
    if (control->property("display").isValid() && control->property("display").toInt() == 0) // icon only
        return;
    if (showsImageTag(control->property(textName).toString()) || boundToData(control, textName))
        faults.append(QStringLiteral("%1 shows its %2 with the style's own %3, which reads it as markup")
                          .arg(describe(control), QString::fromLatin1(textName), describe(shownBy)));
}

void visit(QQuickItem *item, QStringList &faults)
{
    if (isTextItem(item))
        checkText(item, faults);
    if (item->inherits("QQuickAbstractButton"))
        checkControl(item, "text", item->property("contentItem").value<QQuickItem *>(), faults);
    if (item->inherits("QQuickPopupItem") && item->parent()) {
        QObject *popup = item->parent();
        checkControl(popup, "text", popup->property("contentItem").value<QQuickItem *>(), faults);
        if (popup->inherits("QQuickDialog"))
            checkControl(popup, "title", popup->property("header").value<QQuickItem *>(), faults);
    }
    for (QQuickItem *child : item->childItems())
        visit(child, faults);
}

} // namespace

QStringList plainTextFaults(const QList<QQuickWindow *> &windows)
{
    QStringList faults;
    for (QQuickWindow *window : windows) {
        if (window && window->contentItem())
            visit(window->contentItem(), faults);
    }
    faults.removeDuplicates();
    return faults;
}

QList<QQuickWindow *> shownQuickWindows()
{
    QList<QQuickWindow *> windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            windows.append(quick);
    }
    return windows;
}

} // namespace kestrune::test
