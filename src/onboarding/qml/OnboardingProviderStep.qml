import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The wizard's provider step: the provider chosen and its API key saved to the keyring.
ColumnLayout {
    id: step
    required property OnboardingViewModel vm
    required property color green
    required property color orange
    readonly property bool saved: vm.keyStatus === OnboardingViewModel.Saved
    // The form hides with the key field that held the keys: the wizard then gives them to its
    // main button and says that the key was saved.
    signal keyStored(string text)
    onSavedChanged: if (saved) keyStored(savedText)
    readonly property string savedText: "API key saved to your keyring."
    spacing: Theme.spacingXL
    OnboardingSymbolCircle {
        objectName: "keyStatusIcon"
        Layout.alignment: Qt.AlignHCenter
        symbol: parent.saved ? "checkmark.circle.fill" : "key.fill"
        tint: parent.saved ? step.green : step.orange
        Behavior on tint { ColorAnimation { duration: 400 } }
    }
    ColumnLayout {
        spacing: Theme.spacingS
        OnboardingTitle { text: "Connect an AI provider" }
        OnboardingSubtitle {
            objectName: "keySubtitle"
            text: parent.parent.saved ? parent.parent.savedText : "Pick your provider and enter your API key."
            color: parent.parent.saved ? step.green : Theme.secondaryText
        }
    }
    ColumnLayout {
        objectName: "keyForm"
        visible: !parent.saved
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingM
        Layout.rightMargin: Theme.spacingM
        spacing: Theme.spacingL

        // One choice of several: radio buttons in a group, the chosen one checked.
        RowLayout {
            id: providerChoices
            spacing: 0
            Accessible.role: Accessible.Grouping
            Accessible.name: "Provider"
            function choose(offset) {
                const list = step.vm.providers
                let at = 0
                for (let i = 0; i < list.length; ++i) {
                    if (list[i].id === step.vm.selectedProvider)
                        at = i
                }
                const next = Math.max(0, Math.min(list.length - 1, at + offset))
                step.vm.selectedProvider = list[next].id
                providerButtons.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
            }
            Repeater {
                id: providerButtons
                model: step.vm.providers
                RadioButton {
                    id: providerButton
                    required property var modelData
                    required property int index
                    readonly property bool chosen: step.vm.selectedProvider === modelData.id
                    objectName: "provider_" + modelData.id
                    Layout.fillWidth: true
                    text: modelData.label
                    font: Theme.callout
                    leftPadding: Theme.spacingS; rightPadding: Theme.spacingS
                    topPadding: Theme.spacingS; bottomPadding: Theme.spacingS
                    Accessible.name: text
                    checked: chosen
                    // The arrows move the choice, as in any group of radio buttons.
                    Keys.onLeftPressed: providerChoices.choose(-1)
                    Keys.onRightPressed: providerChoices.choose(1)
                    onClicked: {
                        step.vm.selectedProvider = modelData.id
                        // The click set the buttons' state itself: they follow the choice again.
                        for (let i = 0; i < providerButtons.count; ++i) {
                            const button = providerButtons.itemAt(i)
                            button.checked = Qt.binding(() => button.chosen)
                        }
                    }
                    // Drawn as the wizard's buttons are, the chosen one filled.
                    indicator: Item {}
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: providerButton.text
                        font: providerButton.font
                        color: providerButton.chosen ? Theme.accentText : Theme.primaryText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 88
                        implicitHeight: 30
                        radius: Theme.cornerRadius + 2
                        color: {
                            const base = providerButton.chosen ? Theme.accent : Theme.controlBackground
                            return providerButton.down ? Qt.darker(base, 1.15)
                                : (providerButton.hovered ? Qt.lighter(base, 1.06) : base)
                        }
                        border.width: providerButton.chosen ? 0 : 1
                        border.color: Theme.divider
                    }
                }
            }
        }
        RowLayout {
            visible: !step.vm.needsKey
            spacing: Theme.spacingS
            Icon { name: "checkmark.circle"; color: step.green; size: 14 }
            Text {
                objectName: "ollamaNote"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: step.vm.localServerNote
                font: Theme.caption
                color: Theme.secondaryText
            }
        }
        RowLayout {
            visible: step.vm.needsKey
            spacing: Theme.spacingS
            OnboardingTextField {
                id: keyField
                objectName: "keyField"
                Layout.fillWidth: true
                placeholderText: step.vm.keyPlaceholder
                label: "API key"
                echoMode: step.vm.showKey ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    | (step.vm.showKey ? 0 : Qt.ImhHiddenText)
                onTextEdited: step.vm.apiKey = text
                // Return saves the key typed, as the Save beside it does.
                onAccepted: if (step.vm.canSave) step.vm.save()
                Connections {
                    target: step.vm
                    function onKeyFormChanged() {
                        if (keyField.text !== step.vm.apiKey)
                            keyField.text = step.vm.apiKey
                    }
                }
            }
            Button {
                id: eye
                objectName: "showKeyButton"
                flat: true
                focusPolicy: Qt.TabFocus
                Accessible.name: step.vm.showKey ? "Hide API key" : "Show API key"
                contentItem: Icon { name: step.vm.showKey ? "eye.slash" : "eye"; color: Theme.secondaryText; size: 16 }
                background: Item { implicitWidth: 24; implicitHeight: 24 }
                onClicked: step.vm.showKey = !step.vm.showKey
            }
            ThemedButton {
                objectName: "saveKeyButton"
                text: "Save"
                highlighted: true
                enabled: step.vm.canSave
                focusPolicy: Qt.TabFocus
                leftPadding: Theme.spacingL; rightPadding: Theme.spacingL
                background.implicitWidth: 56
                onClicked: step.vm.save()
            }
        }
        RowLayout {
            visible: step.vm.needsKey && step.vm.keyHint.length > 0
            spacing: Theme.spacingXS
            Icon { name: "exclamationmark.circle.fill"; color: step.orange; size: 12 }
            Text {
                objectName: "keyHint"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: step.vm.keyHint
                font: Theme.caption
                color: step.orange
            }
        }
        Text {
            objectName: "keyPageLink"
            visible: step.vm.needsKey
            text: step.vm.keyPageLabel
            textFormat: Text.PlainText
            color: Theme.accent
            font.family: Theme.caption.family
            font.pointSize: Theme.caption.pointSize
            font.underline: true
            Accessible.role: Accessible.Link
            Accessible.name: step.vm.keyPageLabel
            Accessible.onPressAction: step.vm.openKeyPage()
            // A link, reached by Tab and opened by Return or Space as by a click.
            activeFocusOnTab: true
            Keys.onReturnPressed: step.vm.openKeyPage()
            Keys.onEnterPressed: step.vm.openKeyPage()
            Keys.onSpacePressed: step.vm.openKeyPage()
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: step.vm.openKeyPage() }
        }
    }
}
