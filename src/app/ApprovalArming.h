#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>

namespace kestrune {

// Whether Allow may approve the tool call waiting now. A call that has just appeared is not
// armed: for a short moment Allow takes no key press and no click, so that a key pressed twice
// or held down on the previous card, or a click meant for it, never approves a call the user
// has not seen. Main thread.
class ApprovalArming : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An approval card's owner makes its arming")
    // Whether Allow takes effect yet.
    Q_PROPERTY(bool armed READ isArmed NOTIFY armedChanged)

public:
    // Longer than a held key's auto-repeat delay (X and the desktops start repeating after
    // 500 to 660 ms) and than a double press or double click (about 400 ms), short enough that
    // reading the card takes longer.
    static constexpr std::chrono::milliseconds kDelay {800};

    using Clock = std::function<std::chrono::milliseconds()>;

    explicit ApprovalArming(QObject *parent = nullptr);

    // Tests read a clock of their own.
    void setClock(Clock clock);

    // The call `callId` is now shown ("" when none waits). A new id starts the moment over.
    void show(const QString &callId);
    bool isArmed() const { return m_armed; }
    // Whether an Allow given now approves the call `callId`.
    bool mayAllow(const QString &callId) const;

Q_SIGNALS:
    void armedChanged();

private:
    void check();
    void setArmed(bool armed);

    Clock m_clock;
    QTimer m_timer;
    QString m_callId;
    std::chrono::milliseconds m_shownAt {0};
    std::chrono::milliseconds m_delay = kDelay;
    bool m_armed = false;
};

} // namespace kestrune
