#pragma once

// The chat window as the application shows it, for a benchmark: the window's own QML
// (CommandPaletteView.qml) over a real view model, with its database in `folder` and a scripted
// model. Gone in the order the application lets it go: the view, then the window, then the chat.
#include "app/AppState.h"
#include "app/FolderAccessStore.h"
#include "app/UiEngine.h"
#include "chat/ChatViewModel.h"
#include "chat/ChatWindowObjects.h"
#include "persistence/AppDatabase.h"
#include "support/ScriptedProvider.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>
#include <QAbstractEventDispatcher>
#include <glib.h>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kestrune::bench {

// Ends a measuring process with its reason, for the parent to report.
[[noreturn]] inline void fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    std::exit(1);
}

// The longest time the GUI thread stayed away from its event loop: from one return of the loop's
// wait for events (GLib's poll) to its next call. Read from the loop itself, so measuring adds no
// wake-up to the thread it measures. Where the loop is not GLib's, from the gaps between the turns
// of a 1 ms timer instead, which costs the thread a wake-up a millisecond.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_longest = qMax(m_longest, m_clock.restart() - 1); });
    }
    ~StallMeter() override { stop(); }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        auto *dispatcher = QAbstractEventDispatcher::instance();
        if (dispatcher && dispatcher->inherits("QEventDispatcherGlib") && g_main_context_is_owner(nullptr)) {
            s_awayLongest = 0;
            s_awaySince.start();
            s_previousPoll = g_main_context_get_poll_func(nullptr);
            g_main_context_set_poll_func(nullptr, &StallMeter::poll);
            m_polling = true;
        } else {
            m_timer.start();
        }
    }
    qint64 stop()
    {
        if (m_polling) {
            g_main_context_set_poll_func(nullptr, s_previousPoll);
            m_polling = false;
            return qMax(s_awayLongest, s_awaySince.elapsed());
        }
        if (!m_timer.isActive())
            return m_longest;
        m_timer.stop();
        return qMax(m_longest, m_clock.elapsed());
    }

private:
    static gint poll(GPollFD *fds, guint count, gint timeout)
    {
        s_awayLongest = qMax(s_awayLongest, s_awaySince.elapsed());
        const gint ready = s_previousPoll(fds, count, timeout);
        s_awaySince.start();
        return ready;
    }
    static inline GPollFunc s_previousPoll = nullptr;
    static inline QElapsedTimer s_awaySince;
    static inline qint64 s_awayLongest = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    bool m_polling = false;
};

class ShownChatWindow {
public:
    ShownChatWindow(const QString &folder, std::shared_ptr<test::ScriptedProvider> provider, QSize size)
        : m_db(std::make_shared<AppDatabase>(folder + QStringLiteral("/kestrune.db")))
        , m_appState(m_db)
        , m_objects(std::make_unique<ChatWindowObjects>(
              ChatViewModel::create(std::nullopt, services(std::move(provider))), new FolderAccessStore, nullptr))
        , m_component(&UiEngine::shared(), QUrl(QStringLiteral("qrc:/Kestrune/chat/CommandPaletteView.qml")))
    {
        m_window.resize(size);
        m_root.reset(m_component.createWithInitialProperties(
            {{QStringLiteral("objects"), QVariant::fromValue(m_objects.get())}}));
        m_item = qobject_cast<QQuickItem *>(m_root.get());
        if (!m_item)
            return;
        m_item->setParentItem(m_window.contentItem());
        m_window.show();
    }
    ~ShownChatWindow() { close(); }

    // Null when the QML did not load; errorString() says why.
    QQuickItem *item() const { return m_item; }
    QString errorString() const { return m_component.errorString(); }
    QQuickWindow &window() { return m_window; }
    ChatViewModel *viewModel() const { return m_objects->viewModel(); }
    // The view goes first, and what it posted on its way is handled.
    void close()
    {
        m_item = nullptr;
        m_root.reset();
        QCoreApplication::processEvents();
    }

private:
    ChatServices services(std::shared_ptr<test::ScriptedProvider> provider)
    {
        ChatServices made;
        made.database = m_db;
        made.appState = &m_appState;
        made.providerFor = [provider](const QString &, QString *) -> ModelProviderPtr { return provider; };
        made.mcpTools = []() -> QCoro::Task<QList<ToolPtr>> { co_return QList<ToolPtr> {}; };
        made.loadKey = [](const QString &) { return std::optional<QString>(QStringLiteral("k")); };
        return made;
    }

    std::shared_ptr<AppDatabase> m_db;
    AppState m_appState;
    std::unique_ptr<ChatWindowObjects> m_objects;
    QQuickWindow m_window;
    QQmlComponent m_component;
    std::unique_ptr<QObject> m_root;
    QQuickItem *m_item = nullptr;
};

} // namespace kestrune::bench
