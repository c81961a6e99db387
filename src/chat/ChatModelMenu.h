#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class ChatViewModel;

// The chat header's model menu: the label of the model the next send uses, the menu's rows
// (ChatModelCatalogue) and choosing one. Main thread.
class ChatModelMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its model menu")
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    explicit ChatModelMenu(ChatViewModel *viewModel, QObject *parent = nullptr);

    QString label() const;
    QVariantList items() const;

    // A menu row: stores the choice and has this window re-read it.
    Q_INVOKABLE void select(const QString &providerId, const QString &modelId);

Q_SIGNALS:
    void changed();

private:
    QPointer<ChatViewModel> m_viewModel;
};

} // namespace kestrune
