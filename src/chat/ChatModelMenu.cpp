/*
 * Reads the label and rows afresh from the view model's current ids, caching nothing, and hands a
 * choice back to it through the catalogue.
 */
#include "chat/ChatModelMenu.h"

#include "chat/ChatModelCatalogue.h"
#include "chat/ChatViewModel.h"

namespace kestrune {

ChatModelMenu::ChatModelMenu(ChatViewModel *viewModel, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
{
    if (!viewModel)
        return;
    connect(viewModel, &ChatViewModel::currentModelIdChanged, this, &ChatModelMenu::changed);
    // The rows depend on the provider as well as the model, so either change must make views
    // re-read them.
    connect(viewModel, &ChatViewModel::currentProviderIdChanged, this, &ChatModelMenu::changed);
}

QString ChatModelMenu::label() const
{
    return m_viewModel ? ChatModelCatalogue::modelLabel(m_viewModel->currentModelId()) : QString();
}

QVariantList ChatModelMenu::items() const
{
    if (!m_viewModel)
        return {};
    return ChatModelCatalogue::menuItems(m_viewModel->currentProviderId(), m_viewModel->currentModelId());
}

void ChatModelMenu::select(const QString &providerId, const QString &modelId)
{
    // The QPointer turns null once the view model is destroyed; a late choice is then dropped.
    if (m_viewModel)
        ChatModelCatalogue::selectModel(*m_viewModel, providerId, modelId);
}

} // namespace kestrune
