#include "app/UiEngine.h"

#include "app/IconProvider.h"

#include <QQmlEngine>
#include <QCoreApplication>
#include <QQuickStyle>

namespace kestrune::UiEngine {

QQmlEngine &shared()
{
    static QQmlEngine *engine = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        auto *e = new QQmlEngine;
        // Qt 6.4 does not look for statically linked modules in the resources by itself.
        e->addImportPath(QStringLiteral("qrc:/"));
        e->addImageProvider(QStringLiteral("icon"), new IconProvider);
        // Gone with the application, so that whatever its script heap holds is freed too.
        qAddPostRoutine([] {
            delete engine;
            engine = nullptr;
        });
        return e;
    }();
    return *engine;
}

} // namespace kestrune::UiEngine
