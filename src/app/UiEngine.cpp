#include "app/UiEngine.h"

#include "app/AccessibilityTeardown.h"
#include "app/DisabledAccessibility.h"
#include "app/FocusRing.h"
#include "app/IconProvider.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickStyle>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kestrune::UiEngine {

namespace {
QQmlEngine *made = nullptr;
}

QQmlEngine &shared()
{
    static QQmlEngine *engine = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // Before any view's items are asked for their accessible interfaces: Qt keeps them once made.
        DisabledAccessibility::install();
        AccessibilityTeardown::install();
        FocusRing::install();
        auto *e = new QQmlEngine;
        // Qt 6.4 does not look for statically linked modules in the resources by itself.
        e->addImportPath(QStringLiteral("qrc:/"));
        e->addImageProvider(QStringLiteral("icon"), new IconProvider);
        // Gone with the application, so that whatever its script heap holds is freed too.
        qAddPostRoutine([] {
            delete engine;
            engine = nullptr;
            made = nullptr;
        });
        made = e;
        return e;
    }();
    return *engine;
}

void releaseUnused()
{
    if (!made)
        return;
    made->collectGarbage();
    made->trimComponentCache();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace kestrune::UiEngine
