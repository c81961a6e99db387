import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Model pane of the settings window: the provider and model for new requests, the chosen
// provider's key or server section, and the web-search key. The window sets paneVisible while
// the pane's tab is current and the window is shown.
Item {
    id: pane

    property bool paneVisible: false
    // Given by tests; otherwise the pane makes its own over the application's shared state.
    property QtObject viewModel: null
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    implicitWidth: 580
    implicitHeight: 620

    Component {
        id: ownViewModel
        ProvidersSettingsViewModel {}
    }

    Component.onCompleted: {
        if (!viewModel)
            viewModel = ownViewModel.createObject(pane)
        if (paneVisible)
            viewModel.appear()
    }
    onPaneVisibleChanged: {
        if (!viewModel)
            return
        if (paneVisible)
            viewModel.appear()
        else
            viewModel.disappear()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Loader {
        anchors.fill: parent
        active: pane.viewModel !== null
        sourceComponent: form
    }

    Component {
        id: form

        Flickable {
            id: flick
            readonly property ProvidersSettingsViewModel vm: pane.viewModel
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 2 * Theme.spacingXL
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            FocusInView { flickable: flick }

            ColumnLayout {
                id: column
                x: Theme.spacingXL
                y: Theme.spacingXL
                width: flick.width - 2 * Theme.spacingXL
                spacing: Theme.spacingXL

                Label {
                    objectName: "keyringError"
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    text: flick.vm.keyringError
                    font: Theme.callout
                    color: pane.red
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                ProvidersFormSection {
                    header: "Provider"
                    ProvidersPicker {
                        objectName: "providerPicker"
                        label: "Active Provider"
                        rows: flick.vm.providerNames
                        selectedIndex: flick.vm.providerIndex
                        onChosen: (index) => flick.vm.chooseProvider(index)
                    }
                }

                ProvidersKeySection {
                    objectName: "providerKey"
                    visible: flick.vm.configurationKind === "key"
                    section: flick.vm.keySection ? flick.vm.keySection : flick.vm.webSearchSection
                }

                ProvidersFormSection {
                    objectName: "ollamaSection"
                    visible: flick.vm.configurationKind === "ollama"
                    header: flick.vm.ollamaSection.header
                    ProvidersServerSection {
                        objectName: "ollama"
                        section: flick.vm.ollamaSection
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: "Make sure Ollama is running locally. Default: " + flick.vm.ollamaSection.defaultAddress
                        font: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                ProvidersFormSection {
                    objectName: "zunfaSection"
                    visible: flick.vm.configurationKind === "zunfa"
                    header: flick.vm.zunfaSection.header
                    Label {
                        objectName: "zunfaAbout"
                        text: "A server on this computer that speaks the Zunfa protocol, on port 11435 unless you give another address."
                        font: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        text: "Free · Private · No API key required"
                        font.family: Theme.caption.family
                        font.pointSize: Theme.caption.pointSize
                        font.weight: Font.Medium
                        color: Theme.primaryText
                    }
                    ProvidersServerSection {
                        objectName: "zunfa"
                        section: flick.vm.zunfaSection
                    }
                    ColumnLayout {
                        spacing: Theme.spacingXS
                        Label {
                            text: "Requirements"
                            font.family: Theme.caption.family
                            font.pointSize: Theme.caption.pointSize
                            font.weight: Font.DemiBold
                            color: Theme.secondaryText
                        }
                        RowLayout {
                            spacing: Theme.spacingXS
                            Icon { name: "checkmark.circle"; size: 12; color: Theme.secondaryText }
                            Label {
                                text: "zunfa installed and server running"
                                font: Theme.caption
                                color: Theme.secondaryText
                            }
                        }
                    }
                    Label {
                        objectName: "zunfaWarning"
                        text: "⚠️ Best for simple, focused tasks. 4,096 token limit (input + output combined) — not suited for long conversations or complex agentic workflows."
                        font: Theme.caption
                        color: Theme.warning
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                ProvidersFormSection {
                    header: "Model"
                    visible: flick.vm.modelControl !== "none" || flick.vm.contextCaption.length > 0
                    ProvidersPicker {
                        objectName: "modelPicker"
                        visible: flick.vm.modelControl === "picker"
                        label: "Model"
                        rows: flick.vm.modelEntries
                        textRole: "text"
                        selectedIndex: flick.vm.modelIndex
                        onChosen: (index) => flick.vm.chooseModel(index)
                    }
                    TextField {
                        id: modelName
                        objectName: "modelNameField"
                        visible: flick.vm.modelControl === "text"
                        text: flick.vm.selectedModelId
                        placeholderText: "Model name (e.g. llama3)"
                        font: Theme.body
                        color: Theme.primaryText
                        placeholderTextColor: Theme.tertiaryText
                        selectByMouse: true
                        Accessible.name: placeholderText
                        Layout.fillWidth: true
                        onTextEdited: flick.vm.selectedModelId = text
                        background: Rectangle {
                            implicitHeight: 28
                            radius: Theme.cornerRadius
                            color: Theme.controlBackground
                            border.width: modelName.activeFocus ? 2 : 1
                            border.color: Theme.divider
                        }
                    }
                    Label {
                        visible: flick.vm.configurationKind === "zunfa"
                        text: "Single on-device model — no selection needed."
                        font: Theme.caption
                        color: Theme.secondaryText
                    }
                    Label {
                        objectName: "contextCaption"
                        visible: text.length > 0
                        textFormat: Text.PlainText
                        text: flick.vm.contextCaption
                        font: Theme.caption
                        color: Theme.secondaryText
                    }
                }

                ProvidersKeySection {
                    objectName: "webSearchKey"
                    section: flick.vm.webSearchSection
                }
            }
        }
    }
}
